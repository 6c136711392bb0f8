#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The user's preferences (window choices, the agent id, settings kept outside the store).
// The standard instance is QSettings for "Kestrum"/"OstrelAgent"; tests open an isolated file.
//
// What the file holds is read once, when the first handle on it is made, and kept in memory:
// reads and writes are served from there at once, and every change is handed to a writer
// thread of the file's own, which applies it to its own QSettings and syncs the file (changes
// that come in while it writes go together in its next write). The thread that changes a
// preference never waits for the disk: QSettings syncs through QSaveFile, which waits for the
// disk, and a QSettings of the same file shares Qt's per-file lock with every other, so no
// QSettings of the file is touched anywhere but on the writer. A write that fails is said in
// the log once; the changes stay in memory and go with the next write.
//
// Copies, and every handle made with atFile() on the same path while another lives, share one
// state: a change through one is seen through all at once. The last handle of a file to go
// waits for everything handed over to be written. Main thread only.
class UserDefaults {
public:
    // Empty when everything handed over so far is written; else why it is not.
    using WriteOutcome = std::optional<QString>;

    static UserDefaults standard();
    static UserDefaults atFile(const QString& path);

    std::optional<QString> string(const QString& key) const;
    void setString(const QString& key, const QString& value);
    std::optional<QByteArray> data(const QString& key) const;
    void setData(const QString& key, const QByteArray& value);
    bool contains(const QString& key) const;
    // The key and every key under it ("key/...").
    void remove(const QString& key);
    // Removes every key (tests start each case from an empty store).
    void clear();
    // Has the writer write what is waiting now; does not wait for it (see written()).
    void sync();
    // Settles, on the writer's thread, once everything handed over before the call is written:
    // at once when nothing is waiting, with the last write's outcome. For code that may wait
    // (start-up, quitting, tests), or that awaits it with a co_await of the named future.
    QFuture<WriteOutcome> written() const;
    // Whether both handles read and write the same underlying settings.
    bool sharesStoreWith(const UserDefaults& other) const { return m_state == other.m_state; }

    struct State;

private:
    explicit UserDefaults(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void change(const QString& key, const std::optional<QVariant>& value);

    std::shared_ptr<State> m_state;
};
