// Prints how long the artifacts screen takes with many artifacts stored: from building the
// screen to its first drawing with the list read, and from a click on a filter segment to the
// next drawing, for each segment. The artifacts are spread over runs of ten, their types
// cycling through the four known ones and an unknown one, half of them with an expiry.
// Runs offscreen, in a scratch HOME, over the UI-testing root's in-memory store.
// Usage: artifacts_screen_bench [artifacts] [rounds]

#include "agent/AppEnvironment.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/FileKeychainBackend.h"
#include "projectops/tasks/AgentTaskService.h"
#include "ui/look/AppLook.h"
#include "ui/screens/artifacts/ArtifactsScreen.h"
#include "ui/screens/artifacts/ArtifactsScreenModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

const QDateTime artifactsBenchNoon(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

void artifactsBenchSeed(AgentTaskService& tasks, int count)
{
    static const char* const types[] = {"apk", "qr", "log", "file", "zip"};
    const int perRun = 10;
    for (int first = 0; first < count; first += perRun) {
        AgentTaskRun run;
        run.taskRunId = QStringLiteral("run-%1").arg(first);
        run.taskId = QStringLiteral("build");
        run.projectId = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        run.status = QStringLiteral("succeeded");
        run.startedAt = artifactsBenchNoon.addSecs(-first * 60);
        run.finishedAt = run.startedAt;
        for (int n = first; n < std::min(count, first + perRun); ++n) {
            AgentArtifact artifact;
            artifact.artifactId = QStringLiteral("artifact-%1").arg(n);
            artifact.projectId = run.projectId;
            artifact.taskRunId = run.taskRunId;
            artifact.type = QLatin1String(types[n % 5]);
            artifact.name = QStringLiteral("output-%1.%2").arg(n).arg(artifact.type);
            artifact.path = QStringLiteral("/tmp/") + artifact.name;
            artifact.size = 1000 + qint64(n) * 7919;
            artifact.checksum = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
            // Not in run order, so the service's sort has work to do.
            artifact.createdAt = artifactsBenchNoon.addSecs(-((n * 7919) % (count * 60)));
            if (n % 2 == 0)
                artifact.expiresAt = artifactsBenchNoon.addSecs((n % 4 - 1) * 3600);
            run.artifacts << artifact;
        }
        tasks.state().runs.prepend(run);
    }
    tasks.save();
}

double artifactsBenchMilliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double artifactsBenchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    installAppLook();
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

    UserDefaults defaults = UserDefaults::standard();
    AppEnvironmentOverrides overrides;
    overrides.keychain = std::make_shared<FileKeychainBackend>(home.filePath(QStringLiteral("keychain")));
    overrides.clock = [] { return artifactsBenchNoon; };
    std::unique_ptr<AppEnvironment> environment = AppEnvironment::uiTesting(defaults, overrides);
    artifactsBenchSeed(*environment->agentRuntime->taskService(), count);

    const char* const segments[] = {"all", "apk", "qr", "log", "file"};
    std::vector<double> reading;
    std::vector<double> showing;
    std::map<std::string, std::vector<double>> switching;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QList<AgentArtifact> read = environment->agentRuntime->taskService()->allArtifacts();
        reading.push_back(artifactsBenchMilliseconds(timer));

        timer.restart();
        ArtifactsScreen screen(*environment->agentRuntime, environment->clock);
        screen.resize(900, 700);
        screen.show();
        // The showing's read runs once the show has returned.
        while (screen.model().artifacts().isEmpty())
            QCoreApplication::processEvents();
        screen.repaint();
        showing.push_back(artifactsBenchMilliseconds(timer));

        // From "all" through each other segment and back, each click followed by its drawing.
        for (const char* segment : {"apk", "qr", "log", "file", "all"}) {
            auto* button = screen.findChild<QAbstractButton*>(QStringLiteral("artifacts.filter.") + QLatin1String(segment));
            timer.restart();
            button->click();
            screen.repaint();
            switching[segment].push_back(artifactsBenchMilliseconds(timer));
        }
    }

    std::printf("artifacts screen, %d artifacts in runs of 10, offscreen, %d rounds (median, min ms)\n", count, rounds);
    std::printf("  the service's list alone:   %8.2f %8.2f\n", artifactsBenchMedian(reading),
                *std::min_element(reading.begin(), reading.end()));
    std::printf("  build, show, read and draw: %8.2f %8.2f\n", artifactsBenchMedian(showing),
                *std::min_element(showing.begin(), showing.end()));
    for (const char* segment : segments) {
        const std::vector<double>& values = switching[segment];
        std::printf("  switch to %-5s and draw:    %8.2f %8.2f\n", segment, artifactsBenchMedian(values),
                    *std::min_element(values.begin(), values.end()));
    }
    return 0;
}
