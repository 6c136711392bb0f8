#include "platform/AppLogOutput.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    line += '\n';
    // Errors are written before the caller goes on: they are what a crash right after should
    // leave behind, and a fatal message ends the process as soon as this returns.
    const bool wait = type == QtCriticalMsg || type == QtFatalMsg;
    writer().append(std::move(line), wait);
}

} // namespace

void AppLogOutput::install()
{
    writer();
    qInstallMessageHandler(handleMessage);
}

void AppLogOutput::flush()
{
    writer().flush();
}
