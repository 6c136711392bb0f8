// Generates a Codex data folder (by default 10,000 session files, about 1 GiB) and prints how
// long one scan takes next to how long reading the same 512 KiB heads with plain tools takes.
// Usage: codex_session_scan_bench [file count] [bytes per file]

#include "workspace/CodexSessionScanner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

QByteArray sessionFile(int index, const QByteArray& cwd, qsizetype size)
{
    const QByteArray id = "bench-" + QByteArray::number(index);
    QByteArray bytes = "{\"timestamp\":\"2025-01-31T09:15:00.120Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + id
        + "\",\"timestamp\":\"2025-01-31T09:15:00Z\",\"cwd\":\"" + cwd + "\",\"originator\":\"codex_cli_rs\"}}\n";
    bytes += "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":"
             "\"input_text\",\"text\":\"Make the release build reproducible on the build machines\"}]}}\n";
    // Realistic lines: tool output of a few hundred bytes to a few KiB each.
    const QByteArray output(1800, 'o');
    while (bytes.size() < size)
        bytes += "{\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\",\"output\":\"" + output
            + "\"}}\n";
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const qsizetype size = argc > 2 ? std::atoll(argv[2]) : 107'374;

    QTemporaryDir folder;
    const QString home = folder.filePath(QStringLiteral(".codex"));
    const QByteArray cwd = folder.path().toUtf8();
    for (int i = 0; i < count; ++i) {
        const QString day = QStringLiteral("%1/sessions/2025/01/%2").arg(home).arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        QDir().mkpath(day);
        QFile file(QStringLiteral("%1/rollout-%2.jsonl").arg(day).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(sessionFile(i, cwd, size)) < 0) {
            std::fprintf(stderr, "cannot write the generated folder\n");
            return 1;
        }
    }

    QElapsedTimer timer;
    timer.start();
    const QList<DiscoveredCodexSession> sessions =
        CodexSessionScanner::scanFolder(home, AppLogger(QStringLiteral("CodexSessionScanner")));
    const qint64 scanMs = timer.elapsed();

    timer.restart();
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("find \"$1\" -name '*.jsonl' -exec head -c 524288 {} +"),
                  QStringLiteral("sh"), home});
    reader.waitForFinished(-1);
    const qint64 readMs = timer.elapsed();

    std::printf("files=%d bytes-per-file=%lld sessions=%lld\n", count, static_cast<long long>(size),
                static_cast<long long>(sessions.size()));
    std::printf("scan=%lld ms  plain read of the heads=%lld ms  ratio=%.2f\n", static_cast<long long>(scanMs),
                static_cast<long long>(readMs), readMs > 0 ? double(scanMs) / double(readMs) : 0.0);
    return 0;
}
