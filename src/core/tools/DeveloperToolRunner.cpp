#include "core/tools/DeveloperToolRunner.h"

#include "core/text/SplitLines.h"
#include "platform/process/CapturedProcess.h"
#include "platform/process/LoginShell.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString toolOutputPrefix = QStringLiteral("OstrelAgent-ToolOutput-");

bool isVariableName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (char32_t c : name.toUcs4()) {
        if (c != U'_' && !QChar::isLetterOrNumber(c))
            return false;
    }
    return true;
}

// What `env` printed, minus whatever the user's start-up files printed around it and the
// continuation lines of values that span several lines.
QProcessEnvironment parseEnvironmentListing(const QString& listing)
{
    QProcessEnvironment variables;
    for (const QString& line : splitLines(listing)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QStringView name = QStringView(line).left(equals);
        if (!isVariableName(name))
            continue;
        variables.insert(name.toString(), line.mid(equals + 1));
    }
    return variables;
}

} // namespace

DeveloperToolRunner::DeveloperToolRunner() : DeveloperToolRunner(Options{}) {}

DeveloperToolRunner::DeveloperToolRunner(Options options)
    : m_shell(options.loginShell.value_or(loginShellPath())), m_probeTimeout(options.probeTimeout)
{
    m_limits.timeout = options.toolTimeout;
    m_limits.terminationGrace = options.terminationGrace;
    m_limits.stopRequested = m_stopped;
    m_executor.setMaxThreadCount(1);
    // Tools wait on these threads; a slow tool must not hold up another one.
    m_processes.setMaxThreadCount(64);
}

DeveloperToolRunner::~DeveloperToolRunner()
{
    stop();
    m_processes.waitForDone();
    m_executor.waitForDone();
}

void DeveloperToolRunner::stop()
{
    m_stopped->store(true);
}

QCoro::Task<DeveloperToolResult> DeveloperToolRunner::run(DeveloperToolCommand command)
{
    if (isStopped())
        throw DeveloperToolRunnerError::stopped();
    QProcessEnvironment environment = co_await shellEnvironment();
    if (command.environment) {
        for (const QString& name : command.environment->keys())
            environment.insert(name, command.environment->value(name));
    }
    command.environment = environment;
    // The future is named before it is awaited: GCC 12 destroys a capturing lambda twice when
    // it is a temporary inside a co_await expression.
    QFuture<DeveloperToolResult> finished = QtConcurrent::run(&m_processes, [command, limits = m_limits] { return runProcess(command, limits); });
    co_return co_await finished;
}

QCoro::Task<QProcessEnvironment> DeveloperToolRunner::shellEnvironment()
{
    // Probing on the executor itself means calls that arrive while the login shell runs wait for
    // its answer instead of each starting a shell of their own.
    QFuture<QProcessEnvironment> probed = QtConcurrent::run(&m_executor, [this] {
        if (!m_userShellEnvironment)
            m_userShellEnvironment = probeShellEnvironment();
        return *m_userShellEnvironment;
    });
    co_return co_await probed;
}

QProcessEnvironment DeveloperToolRunner::probeShellEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // A login, interactive shell reads the same start-up files as the user's terminal. It runs
    // in a session of its own, so it cannot take over our terminal, and a profile that hangs
    // costs at most the time-out.
    CapturedProcessRequest probe;
    probe.executable = m_shell;
    probe.arguments = {QStringLiteral("-lic"), QStringLiteral("env")};
    probe.environment = environment;
    probe.outputFilePrefix = toolOutputPrefix;
    probe.outputLimit = outputLimit;
    probe.timeout = m_probeTimeout;
    probe.stopRequested = m_stopped;
    probe.terminationGrace = m_limits.terminationGrace;
    const CapturedProcessResult captured = runCapturedProcess(probe);
    if (captured.outcome == CapturedProcessResult::Outcome::Finished && captured.terminationStatus == 0) {
        const QProcessEnvironment login = parseEnvironmentListing(QString::fromUtf8(captured.output));
        for (const QString& name : login.keys())
            environment.insert(name, login.value(name));
    }

    if (environment.value(QStringLiteral("PATH")).isEmpty())
        environment.insert(QStringLiteral("PATH"), defaultSearchPath);
    environment.insert(QStringLiteral("SHELL"), m_shell);
    return environment;
}

DeveloperToolResult DeveloperToolRunner::runProcess(const DeveloperToolCommand& command, const Limits& limits)
{
    CapturedProcessRequest request;
    request.executable = command.executablePath;
    request.arguments = command.arguments;
    request.workingDirectory = command.currentDirectoryPath;
    request.environment = command.environment;
    request.outputFilePrefix = toolOutputPrefix;
    request.outputLimit = outputLimit;
    request.timeout = command.timeout ? command.timeout : limits.timeout;
    request.stopRequested = limits.stopRequested;
    request.terminationGrace = limits.terminationGrace;
    const CapturedProcessResult captured = runCapturedProcess(request);

    using Outcome = CapturedProcessResult::Outcome;
    switch (captured.outcome) {
    case Outcome::Finished:
        break;
    case Outcome::NotExecutable:
        throw DeveloperToolRunnerError::executableUnavailable();
    case Outcome::OutputUnavailable:
        throw DeveloperToolRunnerError::unableToPrepareOutput();
    case Outcome::LaunchFailed:
        throw DeveloperToolRunnerError::launchFailed(captured.launchError);
    case Outcome::TimedOut:
        throw DeveloperToolRunnerError::timedOut();
    case Outcome::Stopped:
        throw DeveloperToolRunnerError::stopped();
    case Outcome::OutputUnreadable:
        throw DeveloperToolRunnerError::unableToReadOutput();
    }
    return {captured.terminationStatus, QString::fromUtf8(captured.output), captured.truncated};
}
