/*
 * Carries a signal from the handler to Qt through a pipe: the handler writes one byte, the
 * notifier wakes the event loop, and readPipe() drains the pipe and emits. The pipe and the flag
 * are file-wide because the handler gets no object pointer. The constructor makes the pipe before
 * it installs the handlers.
 */
#include "platform/process/TerminationSignals.h"

#include "platform/process/LiveProcessGroups.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> terminationSignalNumbers{SIGTERM, SIGINT, SIGHUP};

// Shared with the handler, which may only touch what is safe in a signal handler.
int terminationPipe[2] = {-1, -1};
volatile std::sig_atomic_t terminationSeen = 0;

extern "C" void handleTerminationSignal(int signalNumber)
{
    // readPipe() leaves the flag set, so a later signal takes this path even once the first was
    // delivered: SIGINT then exits with 130 (128 + 2).
    if (terminationSeen) {
        // The orderly stop may still be waiting out a group's grace period: nothing it started
        // outlives the process.
        LiveProcessGroups::killAll();
        ::_exit(128 + signalNumber);
    }
    terminationSeen = 1;
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        terminationPipe[0] = terminationPipe[1] = -1;
        return;
    }
    terminationSeen = 0;
    m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = handleTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : terminationSignalNumbers)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    // Done before the pipe closes, so that a signal arriving afterwards does not write to a closed
    // or reused descriptor.
    for (const int signalNumber : terminationSignalNumbers)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(terminationPipe[0]);
    ::close(terminationPipe[1]);
    terminationPipe[0] = terminationPipe[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    int received = 0;
    // Relies on O_NONBLOCK: on a blocking pipe the read after the last byte would stall the event
    // loop.
    while (::read(terminationPipe[0], &byte, 1) == 1)
        received = byte;
    if (received != 0)
        emit terminationRequested(received);
}
