#include "platform/logging/AppLogOutput.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

void writeAll(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere to write to: the lines are dropped rather than kept
        data += written;
        left -= written;
    }
}

class Writer {
public:
    static constexpr std::chrono::milliseconds kBatchInterval{20};
    static constexpr qsizetype kBatchBytes = 64 * 1024;

    Writer() : m_thread([this] { run(); }) {}

    ~Writer()
    {
        // Lines logged from here on (static destructors) are written directly.
        qInstallMessageHandler(nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void append(QByteArray line, bool waitUntilWritten)
    {
        std::unique_lock lock(m_mutex);
        m_written.wait(lock, [this] { return m_buffer.size() < AppLogOutput::kBufferLimitBytes || m_stopping; });
        if (m_stopping) {
            lock.unlock();
            writeAll(line);
            return;
        }
        const bool wasEmpty = m_buffer.isEmpty();
        m_buffer += line;
        const quint64 number = ++m_appended;
        if (waitUntilWritten)
            m_urgent = true;
        // The writer is woken once per batch, not once per line.
        if (wasEmpty || waitUntilWritten)
            m_wake.notify_one();
        if (waitUntilWritten)
            m_written.wait(lock, [this, number] { return m_writtenUpTo >= number; });
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        const quint64 number = m_appended;
        m_urgent = true;
        m_wake.notify_one();
        m_written.wait(lock, [this, number] { return m_writtenUpTo >= number; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_buffer.isEmpty(); });
            if (m_buffer.isEmpty())
                return; // stopping, and everything is out
            // Lines that come close together go out in one write.
            m_wake.wait_for(lock, kBatchInterval, [this] {
                return m_urgent || m_stopping || m_buffer.size() >= kBatchBytes;
            });
            m_urgent = false;
            QByteArray batch;
            batch.swap(m_buffer);
            const quint64 upTo = m_appended;
            lock.unlock();
            writeAll(batch);
            lock.lock();
            m_writtenUpTo = upTo;
            m_written.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QByteArray m_buffer;
    quint64 m_appended = 0;
    quint64 m_writtenUpTo = 0;
    bool m_urgent = false;
    bool m_stopping = false;
    std::thread m_thread;
};

Writer& writer()
{
    // Destroyed at exit, after main() returned: it writes what is left, then ends its thread.
    static Writer instance;
    return instance;
}

// Set when Qt formats lines otherwise than in its standard pattern: the environment
// (QT_MESSAGE_PATTERN) or the program gave it one of its own before install().
bool customPattern = false;

bool isDefaultCategory(const char* category)
{
    return !category || std::strcmp(category, "default") == 0;
}

// Qt's standard pattern ("%{if-category}%{category}: %{endif}%{message}") written out here:
// Qt's own formatting takes a process-wide lock, and every thread that logs would queue on it.
QString formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (customPattern)
        return qFormatLogMessage(type, context, message);
    if (isDefaultCategory(context.category))
        return message;
    const auto category = QLatin1String(context.category);
    QString line;
    line.reserve(category.size() + 2 + message.size() + 1);
    line.append(category).append(QLatin1String(": ")).append(message);
    return line;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QByteArray line = formatLine(type, context, message).toLocal8Bit();
    line += '\n';
    // Errors are written before the caller goes on: they are what a crash right after should
    // leave behind, and a fatal message ends the process as soon as this returns.
    const bool wait = type == QtCriticalMsg || type == QtFatalMsg;
    writer().append(std::move(line), wait);
}

} // namespace

void AppLogOutput::install()
{
    // Qt is asked how it would format a line of each kind; only where it agrees with the
    // standard pattern are lines formatted here.
    customPattern = false;
    for (const char* category : {"ostrel.probe", "default"}) {
        const QMessageLogContext context(nullptr, 0, nullptr, category);
        const QString probe = QStringLiteral("probe");
        if (qFormatLogMessage(QtInfoMsg, context, probe) != formatLine(QtInfoMsg, context, probe))
            customPattern = true;
    }
    writer();
    qInstallMessageHandler(handleMessage);
}

void AppLogOutput::flush()
{
    writer().flush();
}
