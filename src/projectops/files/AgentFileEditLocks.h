#pragma once

#include <QStringList>

#include <condition_variable>
#include <mutex>

// The places where edits of project files are under way, so that an edit's checks (is something
// there, is the file still the version the phone read) and its write are one step for every other
// edit: two phones saving one file at the same moment find one winner and one conflict, never two
// writes. A place is an absolute, folded, link-resolved path. An edit holds the places it checks
// and changes, and waits while another edit holds one of them, a folder above one or an item
// below one; edits elsewhere never wait. Any thread: the edits run on pool threads, so the waits
// do too, never the main thread's.
class AgentFileEditLocks {
public:
    // The places of one edit, held until this is destroyed.
    class Held {
    public:
        Held(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held();

    private:
        friend class AgentFileEditLocks;
        Held(AgentFileEditLocks& locks, QStringList places);

        AgentFileEditLocks* m_locks;
        QStringList m_places;
    };

    // Waits until no place of another edit overlaps one of `places`, then holds them all at once,
    // so two edits of two places each never wait for each other in a ring. Work whose client left
    // while it waited stops there (WorkAbandoned), holding nothing.
    [[nodiscard]] Held hold(QStringList places);

private:
    // Under the lock.
    bool overlapsHeld(const QStringList& places) const;
    void release(const QStringList& places);

    std::mutex m_mutex;
    std::condition_variable m_released;
    QStringList m_held;
};
