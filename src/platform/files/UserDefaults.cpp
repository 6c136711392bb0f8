#include "platform/files/UserDefaults.h"

#include "platform/logging/AppLogger.h"

#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QSettings>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Keys as QSettings sorts them: a key comes before every key under it ("a" before "a/b"), so
// changes applied in this order remove a group before they set a key inside it.
using Changes = std::map<QString, std::optional<QVariant>>;

bool isUnder(const QString& key, const QString& group)
{
    return key.size() > group.size() && key.startsWith(group) && key.at(group.size()) == QLatin1Char('/');
}

// Notes a change over those not written yet: a removal supersedes whatever was set under it.
void note(Changes& changes, const QString& key, const std::optional<QVariant>& value)
{
    if (!value)
        std::erase_if(changes, [&key](const auto& entry) { return isUnder(entry.first, key); });
    changes[key] = value;
}

QString statusText(QSettings::Status status)
{
    return status == QSettings::FormatError ? QStringLiteral("format error") : QStringLiteral("access error");
}

} // namespace

struct UserDefaults::State {
    using Open = std::function<std::unique_ptr<QSettings>()>;
    using Promise = std::shared_ptr<QPromise<WriteOutcome>>;

    explicit State(Open opener) : open(std::move(opener))
    {
        const std::unique_ptr<QSettings> settings = open();
        fileName = settings->fileName();
        for (const QString& key : settings->allKeys())
            values.insert(key, settings->value(key));
    }

    ~State()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (writer.joinable())
            writer.join();
    }

    // Main thread: hands a change (none: a request to write what is waiting) to the writer.
    void handOver(const std::function<void()>& change)
    {
        {
            const std::lock_guard lock(mutex);
            change();
            ++handedOver;
            if (!writer.joinable())
                writer = std::thread([this] { run(); });
        }
        wake.notify_one();
    }

    void run()
    {
        Changes unwritten;
        bool unwrittenClear = false;
        bool failureSaid = false;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || handedOver > writtenUpTo; });
            if (handedOver == writtenUpTo)
                break;
            const quint64 upTo = handedOver;
            if (clearFirst) {
                unwrittenClear = true;
                unwritten.clear();
            }
            for (const auto& [key, value] : pending)
                note(unwritten, key, value);
            clearFirst = false;
            pending.clear();
            lock.unlock();

            const WriteOutcome outcome = write(unwritten, unwrittenClear);
            if (!outcome) {
                unwritten.clear();
                unwrittenClear = false;
                failureSaid = false;
            } else if (!failureSaid) {
                // Once until a write succeeds again: every later change tries again meanwhile.
                failureSaid = true;
                AppLogger(QStringLiteral("Preferences"))
                    .error("preferences.write-failed", {{"file", fileName}, {"error", *outcome}});
            }

            lock.lock();
            writtenUpTo = upTo;
            lastOutcome = outcome;
            std::vector<Promise> settled;
            while (!waiting.empty() && waiting.front().first <= upTo) {
                settled.push_back(std::move(waiting.front().second));
                waiting.pop_front();
            }
            lock.unlock();
            for (const Promise& promise : settled) {
                promise->addResult(outcome);
                promise->finish();
            }
            lock.lock();
        }
    }

    // On the writer: the changes made to the file through a QSettings of this write's own, whose
    // status then says this write's outcome alone.
    WriteOutcome write(const Changes& changes, bool clearFirst)
    {
        const std::unique_ptr<QSettings> settings = open();
        if (clearFirst)
            settings->clear();
        for (const auto& [key, value] : changes) {
            if (value)
                settings->setValue(key, *value);
            else
                settings->remove(key);
        }
        settings->sync();
        if (settings->status() != QSettings::NoError)
            return statusText(settings->status());
        return std::nullopt;
    }

    const Open open;
    QString fileName;
    // Main thread.
    QHash<QString, QVariant> values;

    std::mutex mutex;
    std::condition_variable wake;
    // Handed over and not yet taken by the writer: everything removed first when `clearFirst`,
    // then the newest change of each key.
    bool clearFirst = false;
    Changes pending;
    quint64 handedOver = 0;
    quint64 writtenUpTo = 0;
    WriteOutcome lastOutcome;
    // Who waits for which hand-over to be written, oldest first.
    std::deque<std::pair<quint64, Promise>> waiting;
    bool stopping = false;
    // Started with the first change.
    std::thread writer;
};

UserDefaults UserDefaults::standard()
{
    // Made on first use and kept to the end of the process, whose static destruction waits for
    // the writer; QSettings' own statics, first used while this is made, go after it.
    static const std::shared_ptr<State> shared = std::make_shared<State>(
        [] { return std::make_unique<QSettings>(QStringLiteral("Kestrum"), QStringLiteral("OstrelAgent")); });
    return UserDefaults(shared);
}

UserDefaults UserDefaults::atFile(const QString& path)
{
    // One state per file while any handle holds it, as QSettings shares one per file.
    static QHash<QString, std::weak_ptr<State>> open;
    const QString file = QFileInfo(path).absoluteFilePath();
    if (std::shared_ptr<State> state = open.value(file).lock())
        return UserDefaults(state);
    open.removeIf([](const auto& entry) { return entry.value().expired(); });
    auto state = std::make_shared<State>([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
    open.insert(file, state);
    return UserDefaults(state);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = m_state->values.value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    change(key, QVariant(value));
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = m_state->values.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    change(key, QVariant(value));
}

bool UserDefaults::contains(const QString& key) const
{
    return m_state->values.contains(key);
}

void UserDefaults::remove(const QString& key)
{
    change(key, std::nullopt);
}

void UserDefaults::clear()
{
    m_state->values.clear();
    m_state->handOver([state = m_state.get()] {
        state->pending.clear();
        state->clearFirst = true;
    });
}

void UserDefaults::sync()
{
    m_state->handOver([] {});
}

QFuture<UserDefaults::WriteOutcome> UserDefaults::written() const
{
    State& state = *m_state;
    const std::lock_guard lock(state.mutex);
    if (state.writtenUpTo == state.handedOver)
        return QtFuture::makeReadyFuture(state.lastOutcome);
    auto promise = std::make_shared<QPromise<WriteOutcome>>();
    promise->start();
    state.waiting.emplace_back(state.handedOver, promise);
    return promise->future();
}

void UserDefaults::change(const QString& key, const std::optional<QVariant>& value)
{
    if (value) {
        m_state->values.insert(key, *value);
    } else {
        m_state->values.remove(key);
        m_state->values.removeIf([&key](const auto& entry) { return isUnder(entry.key(), key); });
    }
    m_state->handOver([state = m_state.get(), &key, &value] { note(state->pending, key, value); });
}
