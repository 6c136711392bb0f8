#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

// A child process that leads a process group (and by default a session) of its own, so that
// stopping it stops everything it started: a shell's commands, a build tool's workers, a
// sleeping grandchild. Standard input is the null device unless the setup asks for a pipe;
// standard output and standard error are two separate pipes read through process().
//
// terminate() sends the termination signal to the whole group and kills whatever of it is
// still alive after the grace period, whether the leader ends first or not. Destroying the
// object while the leader runs, or while a termination's grace period is still pending, kills
// the group at once. A group whose leader ended on its own is left alone (what it left running
// in the background is its own business) unless the setup says it goes with its leader. Until
// the leader has ended and no kill is pending, the group is recorded in LiveProcessGroups.
//
// Main thread; the QProcess signals arrive there.
class GroupedProcess : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // Standard input a pipe written through process(), instead of the null device.
        bool inputPipe = false;
        // A session of its own (no terminal it could take over), or a group of its own only,
        // still in the Agent's session.
        bool ownSession = true;
        // Set: a leader that ends on its own takes its group along, terminated with this grace.
        std::optional<std::chrono::milliseconds> groupEndsWithLeader;
    };

    explicit GroupedProcess(QObject* parent = nullptr) : GroupedProcess(Setup(), parent) {}
    explicit GroupedProcess(const Setup& setup, QObject* parent = nullptr);
    ~GroupedProcess() override;

    // Program, arguments, working directory and environment are set here before start().
    QProcess& process() { return m_process; }

    // Starts the child and waits until it runs; the system's reason when it could not start.
    std::optional<QString> start();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 groupID() const { return m_groupID; }

    // The termination signal to the group now, the kill signal to its survivors after `grace`.
    void terminate(std::chrono::milliseconds grace);
    // Blocks until nothing of a terminated group is alive, killing the survivors when the
    // deadline passes first (and then waiting a little more for them to go).
    void waitForGroupEnd(QDeadlineTimer deadline);

    // The leader has ended and no kill is pending: nothing more will happen here.
    bool isDone() const { return !isRunning() && !m_graceTimer.isActive(); }

    // Whether any process of the group, other than a zombie waiting to be reaped, exists.
    static bool groupHasLiveMembers(qint64 groupID);

signals:
    // isDone() has become true.
    void done();

private:
    void killSurvivors();
    // The group is no longer ours to end (see LiveProcessGroups), then done().
    void finishGroup();
    void forgetGroup();

    QProcess m_process;
    QTimer m_graceTimer;
    std::optional<std::chrono::milliseconds> m_groupEndsWithLeader;
    qint64 m_groupID = 0;
    bool m_terminated = false;
    // Recorded in LiveProcessGroups, so that an at-once exit kills it too.
    bool m_recorded = false;
};
