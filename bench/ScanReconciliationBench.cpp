// Prints how long merging one scan into a store-backed catalogue takes: the first scan, which
// creates every project and session, and a repeated scan of the same result, which finds them.
// Usage: scan_reconciliation_bench [session count] [sessions per project]

#include "core/store/ModelContainerFactory.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Store access and Qt's path handling run under this application object, so it comes before
    // everything else in the function.
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    // Clamped to at least 1 because the loop below takes a remainder and a quotient by it; a zero
    // or non-numeric argument would otherwise divide by zero.
    const int perProject = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

    // Declared before the container and repository, so it is destroyed after them and the
    // directory is removed only once both locals are gone.
    QTemporaryDir folder;
    auto container = makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite")));
    SqlWorkspaceRepository repository{ModelContext(container)};

    const QDateTime start = QDateTime::currentDateTimeUtc();
    const WorkspaceRoot root{QUuid::createUuid(), QStringLiteral("/home/dev/work"), QStringLiteral("work"), true,
                             std::nullopt, start, std::nullopt};
    repository.saveWorkspaceRoot(root);

    QList<DiscoveredCodexProject> projects;
    for (int i = 0; i < count; ++i) {
        // Holds for i = 0, so a project exists before the first `projects.last()`. With 120
        // sessions and 50 per project, new ones start at 0, 50 and 100, and the last holds 20
        // sessions.
        if (i % perProject == 0) {
            const QString path = QStringLiteral("/home/dev/work/project-%1").arg(i / perProject);
            projects.append(DiscoveredCodexProject{root.id, path, path.section(QLatin1Char('/'), -1), start, {}});
        }
        // The index is zero-padded to 12 digits, so 42 ends the id in 000000000042 and each
        // session's id is distinct. Activity times step back a second per session, making session
        // 0 the newest.
        projects.last().sessions.append(DiscoveredCodexSession{
            QStringLiteral("019a0000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0')), projects.last().canonicalPath,
            QStringLiteral("Make the release build reproducible %1").arg(i),
            QStringLiteral("/home/dev/.codex/sessions/2025/01/01/rollout-%1.jsonl").arg(i), start.addSecs(-i)});
    }

    // Both passes share one repository and an unchanged list, which is what makes the second a
    // repeat.
    for (const char* pass : {"first scan (creates)", "same scan again (finds)"}) {
        QElapsedTimer timer;
        timer.start();
        repository.applyDiscoveredProjects(projects, {root});
        std::printf("%-26s %6d sessions in %4lld projects: %6lld ms\n", pass, count, qlonglong(projects.size()),
                    qlonglong(timer.elapsed()));
    }
    // With the defaults, 200 projects and 10,000 sessions here mean the repeated pass added no
    // duplicates.
    std::printf("listed afterwards: %lld projects, %lld sessions\n", qlonglong(repository.fetchProjects().size()),
                qlonglong(repository.fetchSessions().size()));
    return 0;
}
