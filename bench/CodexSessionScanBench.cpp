// Generates Codex data folders of 1,000 and 10,000 session files (about 100 KiB each, so the
// larger is about 1 GiB) and times one scan of each next to reading the same 512 KiB heads with
// plain tools (find and head). Rounds alternate between the two and between scan and plain
// read, so the load of a shared machine falls on both alike; it prints min and median of each,
// the scan/plain-read ratio at both sizes, and how the scan's cost per session grows from the
// smaller folder to the larger.
// Usage: codex_session_scan_bench [rounds] [bytes per file] [smaller count] [larger count]

#include "workspace/scanner/CodexSessionScanner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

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

bool generate(const QString& home, const QByteArray& cwd, int count, qsizetype size)
{
    for (int i = 0; i < count; ++i) {
        const QString day = QStringLiteral("%1/sessions/2025/01/%2").arg(home).arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        QDir().mkpath(day);
        QFile file(QStringLiteral("%1/rollout-%2.jsonl").arg(day).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(sessionFile(i, cwd, size)) < 0)
            return false;
    }
    return true;
}

double scanMs(const QString& home, qsizetype& sessions)
{
    QElapsedTimer timer;
    timer.start();
    sessions = CodexSessionScanner::scanFolder(home, AppLogger(QStringLiteral("CodexSessionScanner"))).size();
    return double(timer.nsecsElapsed()) / 1e6;
}

double plainReadMs(const QString& home)
{
    QElapsedTimer timer;
    timer.start();
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("find \"$1\" -name '*.jsonl' -exec head -c 524288 {} +"),
                  QStringLiteral("sh"), home});
    reader.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const qsizetype size = argc > 2 ? std::atoll(argv[2]) : 107'374;
    const std::vector<int> counts{argc > 3 ? std::atoi(argv[3]) : 1'000, argc > 4 ? std::atoi(argv[4]) : 10'000};

    QTemporaryDir folder;
    const QByteArray cwd = folder.path().toUtf8();
    std::map<int, QString> homes;
    for (const int count : counts) {
        homes[count] = folder.filePath(QStringLiteral("%1/.codex").arg(count));
        if (!generate(homes[count], cwd, count, size)) {
            std::fprintf(stderr, "cannot write the generated folder\n");
            return 1;
        }
    }

    std::map<int, std::vector<double>> scans;
    std::map<int, std::vector<double>> reads;
    std::map<int, qsizetype> found;
    // One warm-up pass, so every round reads from the page cache alike.
    for (const int count : counts) {
        scanMs(homes[count], found[count]);
        plainReadMs(homes[count]);
    }
    for (int round = 0; round < rounds; ++round) {
        for (const int count : counts) {
            const bool scanFirst = round % 2 == 0;
            if (scanFirst)
                scans[count].push_back(scanMs(homes[count], found[count]));
            reads[count].push_back(plainReadMs(homes[count]));
            if (!scanFirst)
                scans[count].push_back(scanMs(homes[count], found[count]));
        }
    }

    std::printf("date %s, %d cores, %d interleaved rounds, %lld bytes per file\n",
                qPrintable(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))),
                QThread::idealThreadCount(), rounds, static_cast<long long>(size));
    for (const int count : counts) {
        const auto& scan = scans[count];
        const auto& read = reads[count];
        std::printf("%6d sessions (%lld found): scan min %.0f ms median %.0f ms; plain read of the heads min %.0f ms "
                    "median %.0f ms; scan/read %.2fx (medians)\n",
                    count, static_cast<long long>(found[count]), *std::min_element(scan.begin(), scan.end()),
                    median(scan), *std::min_element(read.begin(), read.end()), median(read),
                    median(scan) / median(read));
    }
    const double perSessionSmall = median(scans[counts[0]]) / counts[0];
    const double perSessionLarge = median(scans[counts[1]]) / counts[1];
    std::printf("scan cost per session: %.1f us at %d, %.1f us at %d: growth %.2fx (1.00 is linear)\n",
                perSessionSmall * 1000, counts[0], perSessionLarge * 1000, counts[1], perSessionLarge / perSessionSmall);
    return 0;
}
