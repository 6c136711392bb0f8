// Prints what collecting a run's artifacts costs over a project folder of 100,000 files in deep
// dependency folders with one pattern that selects a single file, next to `find` listing the
// same tree for the same name, as a ratio. Each side runs several times over a warm cache and
// its best time is printed.
// Usage: artifact_collection_bench [files] [rounds]

#include "projectops/tasks/AgentTaskService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// node_modules/pkgN/node_modules/depM/dist/esm/utils/fileK.js, 20 files a folder, and one
// build output that the pattern selects.
void makeTree(const QString& root, int files)
{
    const QByteArray source("export const value = 1;\n");
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/node_modules/pkg%2/node_modules/dep%3/dist/esm/utils")
                                   .arg(root).arg(i / 200).arg(i / 20 % 10);
        if (i % 20 == 0)
            QDir().mkpath(folder);
        writeFile(QStringLiteral("%1/file%2.js").arg(folder).arg(i % 20), source);
    }
    QDir().mkpath(root + QStringLiteral("/app/build/outputs/apk/debug"));
    writeFile(root + QStringLiteral("/app/build/outputs/apk/debug/app-debug.apk"), QByteArray(1 << 20, 'a'));
}

template <class Call>
double bestMilliseconds(int rounds, Call call)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        call();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir folder;
    makeTree(folder.path(), files);

    AgentTaskService service{std::optional<QString>()};
    AgentTaskDefinition task;
    task.taskId = QStringLiteral("task_build");
    task.artifactGlobs = {QStringLiteral("**/*.apk")};

    qsizetype collected = 0;
    const double ours = bestMilliseconds(rounds, [&] {
        collected = service.collectArtifacts(task, QStringLiteral("p"), QStringLiteral("run_1"), folder.path()).size();
    });
    QByteArray found;
    const double find = bestMilliseconds(rounds, [&] {
        QProcess process;
        process.start(QStringLiteral("find"), {folder.path(), QStringLiteral("-type"), QStringLiteral("f"),
                                               QStringLiteral("-name"), QStringLiteral("*.apk")});
        process.waitForFinished(-1);
        found = process.readAllStandardOutput();
    });

    std::printf("%d files, pattern **/*.apk: collectArtifacts %.1f ms (%lld collected), find %.1f ms (%lld found), "
                "ratio %.2f\n",
                files + 1, ours, qlonglong(collected), find, qlonglong(found.count('\n')), ours / find);
    return 0;
}
