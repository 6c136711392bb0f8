#pragma once

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The places where edits of project files are under way, so that an edit's checks (is something
// there, is the file still the version the phone read) and its write are one step for every other
// edit: two phones saving one file at the same moment find one winner and one conflict, never two
// writes. The trash's moves are edits too: a move into the trash holds the item, a restore the
// trash's copy and the place it goes back to, from their checks to their entry's change. A place
// is an absolute, folded, link-resolved path. An edit holds the places it checks and changes, and
// waits while another edit holds one of them, a folder above one or an item below one; edits
// elsewhere never wait. Any thread: the edits run on pool threads, so the waits do too, never the
// main thread's. A hold may be let go on another thread than the one that took it. Copies share
// one set of places, so work handed to another thread takes a copy along.
class AgentFileEditLocks {
    struct State;

public:
    AgentFileEditLocks();

    // The places of one edit, held until this is destroyed; it may outlive the locks.
    class Held {
    public:
        Held(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held();

    private:
        friend class AgentFileEditLocks;
        Held(std::shared_ptr<State> state, QStringList places);

        std::shared_ptr<State> m_state;
        QStringList m_places;
    };

    // Waits until no place of another edit overlaps one of `places`, then holds them all at once,
    // so two edits of two places each never wait for each other in a ring. Work whose client left
    // while it waited stops there (WorkAbandoned), holding nothing.
    [[nodiscard]] Held hold(QStringList places);

    // Where a hold has got to.
    enum class Step {
        // Another edit holds an overlapping place: the hold waits for it.
        waiting,
        // The places are held; the edit goes on once the hook returns.
        holding,
    };
    // Called on the holding thread at each step of every hold, with its places; for tests that
    // stop an edit at a known point. Nothing while it is unset.
    void setStepHook(std::function<void(Step step, const QStringList& places)> hook);

private:
    // Shared with the holds, which may end after the locks are gone.
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        QStringList held;
        std::function<void(Step, const QStringList&)> stepHook;

        // Under the lock.
        bool overlapsHeld(const QStringList& places) const;
        void release(const QStringList& places);
    };

    std::shared_ptr<State> m_state;
};
