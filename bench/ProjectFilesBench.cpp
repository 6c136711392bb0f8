// Generates a project tree of 100,000 entries (by default) and prints how long the folder
// listing of its largest folder and the tree snapshot take, each next to `find` examining the
// same entries (name, type, size and modification time of each), as a ratio.
// Usage: project_files_bench [entries]

#include "projectops/files/AgentFileService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

bool touch(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    if (descriptor < 0)
        return false;
    const bool written = ::write(descriptor, "content\n", 8) == 8;
    ::close(descriptor);
    return written;
}

// The median of five runs, in milliseconds.
double medianMs(const std::function<void()>& body)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

void runShell(const QString& script, const QStringList& arguments)
{
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments);
    shell.waitForFinished(-1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100'000;
    // The largest folder holds 30 % of the entries; the rest sit in folders of 1,000.
    const int largest = total * 3 / 10;

    QTemporaryDir scratch;
    const QString root = QDir(scratch.path()).canonicalPath() + QStringLiteral("/project");
    QDir().mkpath(root + QStringLiteral("/big"));
    int made = 1;
    for (int i = 1; i < largest; ++i, ++made) {
        if (!touch(root + QStringLiteral("/big/file") + QString::number(i) + QStringLiteral(".txt"))) {
            std::fprintf(stderr, "cannot write the generated tree\n");
            return 1;
        }
    }
    for (int folder = 0; made < total; ++folder) {
        const QString path = root + QStringLiteral("/d") + QString::number(folder);
        QDir().mkpath(path);
        ++made;
        for (int i = 0; i < 999 && made < total; ++i, ++made)
            touch(path + QStringLiteral("/f") + QString::number(i));
    }

    CodexProject project;
    project.id = QUuid::createUuid();
    project.canonicalPath = root;
    AgentFileService service{std::optional<QString>(scratch.path() + QStringLiteral("/data"))};
    // One untimed pass of each so the timed ones find the same warm caches.
    service.listDirectory(project, QStringLiteral("big"));
    const AgentProjectFileSnapshot snapshot = service.snapshot(project, QString());

    qsizetype listed = 0;
    const double listMs = medianMs([&] { listed = service.listDirectory(project, QStringLiteral("big")).size(); });
    const double findListMs = medianMs([&] {
        runShell(QStringLiteral("find \"$1\" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\\n'"), {root + QStringLiteral("/big")});
    });
    const double snapshotMs = medianMs([&] { service.snapshot(project, QString()); });
    const QString scanned = QString::number(snapshot.scannedEntries);
    const double findSnapshotMs = medianMs([&] {
        runShell(QStringLiteral("find \"$1\" -mindepth 1 -printf '%y %s %T@\\n' | head -n \"$2\""), {root, scanned});
    });
    const double findAllMs = medianMs([&] {
        runShell(QStringLiteral("find \"$1\" -mindepth 1 -printf '%y %s %T@\\n'"), {root});
    });

    std::printf("tree entries=%d, largest folder entries=%lld\n", total, static_cast<long long>(listed));
    std::printf("listing of the largest folder=%.1f ms  find over the same entries=%.1f ms  ratio=%.2f\n", listMs,
                findListMs, findListMs > 0 ? listMs / findListMs : 0.0);
    std::printf("snapshot (scanned %lld, truncated %s)=%.1f ms  find over the same entries=%.1f ms  ratio=%.2f\n",
                static_cast<long long>(snapshot.scannedEntries), snapshot.truncated ? "yes" : "no", snapshotMs,
                findSnapshotMs, findSnapshotMs > 0 ? snapshotMs / findSnapshotMs : 0.0);
    std::printf("(find over the whole tree=%.1f ms)\n", findAllMs);
    return 0;
}
