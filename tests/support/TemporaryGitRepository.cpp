/*
 * Builds a throwaway git repository and runs git on it with an environment cut off from the
 * machine's own configuration. The constructor lays out the folders, writes the global
 * configuration, makes a first commit and, when asked, adds a bare origin; a failure there ends up
 * in m_error instead of being thrown. Later work goes through git(), which throws when a command
 * fails. isolateProcess() extends the same settings to the test process itself, and the destructor
 * puts the old values back.
 */
#include "support/TemporaryGitRepository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace testsupport {

namespace {

// The fixed path wins over a search of PATH. With no git found the result is empty, nothing can
// start, and git() throws.
QString gitExecutable()
{
    if (QFileInfo(QStringLiteral("/usr/bin/git")).isExecutable())
        return QStringLiteral("/usr/bin/git");
    return QStandardPaths::findExecutable(QStringLiteral("git"));
}

// Commits need an identity, which the isolated home would otherwise lack. The other settings pin
// the branch name, keep commits from needing a signing key and leave line endings as written.
const QByteArray globalConfiguration = "[user]\n"
                                       "\tname = Test Author\n"
                                       "\temail = author@example.test\n"
                                       "[init]\n"
                                       "\tdefaultBranch = main\n"
                                       "[commit]\n"
                                       "\tgpgsign = false\n"
                                       "[core]\n"
                                       "\tautocrlf = false\n";

// The variables isolateProcess() copies from m_environment. A name added here must also be set
// there, or the process gets it as an empty value.
const char* const isolatedVariables[] = {"HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME"};

} // namespace

TemporaryGitRepository::TemporaryGitRepository() : TemporaryGitRepository(Options{}) {}

TemporaryGitRepository::TemporaryGitRepository(Options options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The temporary folder may lie behind a symbolic link; resolving it makes these paths match
    // the resolved ones git reports.
    const QDir root(QFileInfo(m_dir.path()).canonicalFilePath());
    root.mkpath(QStringLiteral("home/.config"));
    root.mkpath(QStringLiteral("repo"));
    root.mkpath(QStringLiteral("outside"));
    QFile configuration(root.filePath(QStringLiteral("home/.gitconfig")));
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(globalConfiguration) < 0) {
        m_error = QStringLiteral("cannot write the git configuration");
        return;
    }
    configuration.close();

    m_path = root.filePath(QStringLiteral("repo"));
    m_environment = QProcessEnvironment::systemEnvironment();
    // An inherited GIT_DIR or GIT_INDEX_FILE, as set inside a git hook, would steer commands to
    // another repository. This must run before the inserts below, since it would also remove their
    // GIT_ names.
    for (const QString& name : m_environment.keys()) {
        if (name.startsWith(QLatin1String("GIT_")))
            m_environment.remove(name);
    }
    m_environment.insert(QStringLiteral("HOME"), homePath());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
    m_environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), configuration.fileName());
    // A command that wants credentials fails at once instead of waiting at a prompt.
    m_environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));

    try {
        git({QStringLiteral("init"), QStringLiteral("-q")});
        writeFile(QStringLiteral("README.md"), "hello\n");
        commitAll(QStringLiteral("First commit"));
        if (options.bareOrigin) {
            m_originPath = root.filePath(QStringLiteral("origin.git"));
            // Runs in the root because the new folder does not exist yet. Nothing is pushed, so
            // the origin starts without commits.
            git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), m_originPath}, root.path());
            git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), m_originPath});
        }
    } catch (const std::exception& failure) {
        m_error = QString::fromUtf8(failure.what());
    }
}

TemporaryGitRepository::~TemporaryGitRepository()
{
    for (const auto& [name, value] : m_savedVariables) {
        // An empty optional means the variable was unset before, which differs from being set to
        // an empty string.
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TemporaryGitRepository::outsidePath() const
{
    return QDir(QFileInfo(m_dir.path()).canonicalFilePath()).filePath(QStringLiteral("outside"));
}

QString TemporaryGitRepository::homePath() const
{
    return QDir(QFileInfo(m_dir.path()).canonicalFilePath()).filePath(QStringLiteral("home"));
}

QString TemporaryGitRepository::git(const QStringList& arguments, const std::optional<QString>& folder) const
{
    QProcess process;
    process.setProgram(gitExecutable());
    process.setArguments(arguments);
    process.setWorkingDirectory(folder.value_or(m_path));
    process.setProcessEnvironment(m_environment);
    // Error text joins the normal output, so the exception below can quote it; callers that parse
    // the result get both streams.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The wait also fails when git could not start, so this covers a missing program, a run over
    // 60 seconds and a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("git " + arguments.join(u' ').toStdString() + " did not finish");
    }
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitCode() != 0)
        throw std::runtime_error("git " + arguments.join(u' ').toStdString() + ": " + output.toStdString());
    return output;
}

void TemporaryGitRepository::writeFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = QDir(m_path).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray TemporaryGitRepository::readFile(const QString& relativePath) const
{
    QFile file(QDir(m_path).filePath(relativePath));
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TemporaryGitRepository::commitAll(const QString& message) const
{
    // Stages new, changed and deleted files alike. With nothing to commit, git exits with an error
    // and the next call throws.
    git({QStringLiteral("add"), QStringLiteral("-A")});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message});
}

void TemporaryGitRepository::isolateProcess()
{
    // A filled list marks the process as isolated already. A second pass would save the isolated
    // values as if they were the originals.
    if (!m_savedVariables.isEmpty())
        return;
    for (const char* name : isolatedVariables) {
        // The old value is saved before it is overwritten. If GIT_CONFIG_GLOBAL was unset, nullopt
        // is stored and the destructor unsets it again.
        m_savedVariables.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, m_environment.value(QString::fromLatin1(name)).toUtf8());
    }
}

} // namespace testsupport
