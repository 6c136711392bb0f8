#pragma once

#include "platform/process/GroupedProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <QString>
#include <QStringList>

#include <malloc.h>

#include <cstddef>
#include <functional>
#include <ostream>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_ASAN 1
#endif
#endif
#ifdef OSTREL_TEST_ASAN
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

// Runs the event loop until the condition holds or the time runs out; returns the condition.
// The default time only bounds a hang: a sanitizer build on two loaded cores can take seconds
// for what takes milliseconds alone, and a test that passes never waits it out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Whether every child process the code under test let go of has ended: a closed child lives on
// beside the application, as a QProcess or as a GroupedProcess whose group is still ending.
inline bool releasedChildProcessesEnded()
{
    const QObject* application = QCoreApplication::instance();
    return application->findChildren<QProcess*>(Qt::FindDirectChildrenOnly).isEmpty()
           && application->findChildren<GroupedProcess*>(Qt::FindDirectChildrenOnly).isEmpty();
}

// The sockets this process has open (a server's connections among them). Other descriptors
// come and go with threads Qt starts lazily and say nothing about connections.
inline std::size_t openSocketCount()
{
    std::size_t count = 0;
    for (const QFileInfo& entry :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.symLinkTarget().contains(QLatin1String("socket:[")))
            ++count;
    }
    return count;
}

// Where this test process's system bus listens, when a test starts one (tests/transport's
// Avahi fixture does). libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process and keeps the
// address, so one fixed address per process, set before any test runs, is what lets each test
// start its own bus and stop it again. No bus runs there otherwise, so code that reaches for the
// system bus meets no daemon, never the machine's own bus (whose Avahi would announce on the
// real network).
inline QString systemBusSocketPath()
{
    return QDir::temp().filePath(
        QStringLiteral("ostrel-agent-tests-%1/system_bus_socket").arg(QCoreApplication::applicationPid()));
}

// Heap bytes this process has allocated and not yet freed. Unlike the resident size it does
// not count what the allocator keeps after a free (AddressSanitizer's quarantine, glibc's
// arenas), so it says what the code holds, not what the allocator has not given back.
inline std::size_t liveHeapBytes()
{
#ifdef OSTREL_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Text of exactly `bytes` bytes, in lines, told apart by its first character: what a phone saves.
inline QByteArray linesOfText(qsizetype bytes, char tag)
{
    QByteArray line = "Saved from a phone; the build passes and the next step waits for review. ";
    line[0] = tag;
    QByteArray text = line.repeated(bytes / line.size() + 1);
    text.truncate(bytes);
    text[bytes - 1] = '\n';
    return text;
}

} // namespace testsupport

// Readable failure messages for Qt text in gtest assertions.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
    *out << ']';
}
