#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (systemd, a logout, Ctrl-C) into a signal on the main
// thread's event loop, so that the Agent stops through its own orderly stop instead of dying
// with its children left behind. The handler itself only writes the signal's number into a
// pipe that the event loop watches; a second signal while the first is being handled kills every
// process group still recorded in LiveProcessGroups and ends the process at once (status 128 plus
// the signal's number), so a stop that hangs can still be cut short without leaving its children.
// One per process; main thread.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. Without a pipe (the system refused one) nothing is installed and
    // the signals keep their default action.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the default actions back.
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // The first termination signal arrived; `signalNumber` is the one that came.
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
