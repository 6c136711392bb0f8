/*
 * Turns a git command and its JSON values into a task definition that runs one shell line.
 * gitCommandTaskDefinition picks a builder by the command's name; the builder checks its values,
 * throws AgentCommandError for a bad one and returns a Built, which is then copied into the
 * definition. The values end up in text that sh parses, so each goes through shellQuotedWord, and
 * branch and remote names pass validatedGitReference before that. A new builder has to keep both
 * steps.
 */
#include "api/commands/GitCommandTaskDefinition.h"

#include "api/messages/AgentCommandError.h"
#include "api/replies/AgentJSONReply.h"
#include "core/text/ShellWords.h"
#include "projectops/git/GitReferenceName.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

// Counted in user-perceived characters, so a letter with its combining marks uses up one of the
// 180.
const qsizetype longestReference = 180;

// The text split into user-perceived characters.
QStringList graphemeClusters(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder gives the end of each cluster and -1 after the last, so empty text yields an
    // empty list. An "e" followed by a combining accent comes out as one entry of two code units.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

std::optional<QString> field(const QJsonObject& body, const QString& key)
{
    return trimmedNonEmptyString(body.value(key));
}

// A letter or number is judged by its base character, so its combining marks come with it; the
// punctuation allowed stands alone.
bool isReferenceCharacter(const QString& cluster)
{
    // Going through UCS-4 joins a surrogate pair into one code point, so a letter outside the
    // basic plane is judged whole.
    const char32_t base = cluster.toUcs4().value(0);
    if (QChar::isLetterOrNumber(base))
        return true;
    // The size test refuses punctuation that carries a combining mark: "-" with an accent is two
    // code units long.
    return cluster.size() == 1 && QStringLiteral("_/-:.").contains(cluster.front());
}

// A push names one of the repository's own remotes: a local path or a URL in its place would
// send the project's history wherever the phone says.
QString configuredPushRemote(const QJsonObject& body, const QStringList& configuredRemotes)
{
    // Without a "remote" the push goes to "origin", which must be configured like any other. The
    // match is exact, so "Origin" isn't "origin", and an empty list refuses every push.
    const QString remote =
        validatedGitReference(field(body, QStringLiteral("remote")).value_or(QStringLiteral("origin")), QStringLiteral("remote"));
    if (!configuredRemotes.contains(remote))
        throw AgentCommandError(AgentCommandError::Kind::invalidReference, QStringLiteral("remote"));
    return remote;
}


// Blank text counts as missing, and the key goes into the error to tell which value was wanted.
QString required(const QJsonObject& body, const QString& key)
{
    const std::optional<QString> value = field(body, key);
    if (!value)
        throw AgentCommandError(AgentCommandError::Kind::required, key);
    return *value;
}


// The part of a definition that differs between git commands; the rest is filled in once by
// gitCommandTaskDefinition. Confirmation is on unless a builder turns it off.
struct Built {
    QString name;
    QString riskLevel;
    bool requiresConfirmation = true;
    QString line;
};

Built commit(const QJsonObject& body)
{
    const QString message = required(body, QStringLiteral("message"));
    // Commits every change in the work tree, not just what was staged before. With && a failed
    // staging stops the line before the commit.
    return {QStringLiteral("Git Commit"), QStringLiteral("low"), true,
            QStringLiteral("git add --all && git commit -m ") + shellQuotedWord(message)};
}

Built push(const QJsonObject& body, const QStringList& configuredRemotes)
{
    const QString remote = configuredPushRemote(body, configuredRemotes);
    QString line = QStringLiteral("git push ") + shellQuotedWord(remote);
    // Without a branch the line names only the remote, and git's own configuration decides what is
    // pushed.
    if (const std::optional<QString> branch = field(body, QStringLiteral("branch")))
        line += QLatin1Char(' ') + shellQuotedWord(validatedGitReference(*branch, QStringLiteral("branch")));
    return {QStringLiteral("Git Push"), QStringLiteral("medium"), false, line};
}

Built createBranch(const QJsonObject& body)
{
    // A missing branch becomes an empty string, which the validation refuses, so the error is an
    // invalid reference and not a required value.
    const QString branch =
        validatedGitReference(field(body, QStringLiteral("branch")).value_or(QString()), QStringLiteral("branch"));
    return {QStringLiteral("Git Create Branch"), QStringLiteral("low"), true,
            QStringLiteral("git checkout -b ") + shellQuotedWord(branch)};
}

Built setRemote(const QJsonObject& body)
{
    // The value is read from "name", but a bad one is reported under the kind "remote".
    const QString name =
        validatedGitReference(field(body, QStringLiteral("name")).value_or(QString()), QStringLiteral("remote"));
    const std::optional<QString> url = field(body, QStringLiteral("url"));
    // A URL spanning lines, or cut short by NUL where the C calls read it, is no usable URL.
    if (!url || url->contains(QLatin1Char('\n')) || url->contains(QLatin1Char('\r')) || url->contains(QChar(u'\0')))
        throw AgentCommandError(AgentCommandError::Kind::required, QStringLiteral("url"));
    const QString pair = shellQuotedWord(name) + QLatin1Char(' ') + shellQuotedWord(*url);
    // Setting the URL fails when the remote doesn't exist yet, and || then adds it with the same
    // name and URL, so one command serves both cases.
    return {QStringLiteral("Git Set Remote"), QStringLiteral("low"), true,
            QStringLiteral("git remote set-url ") + pair + QStringLiteral(" || git remote add ") + pair};
}

Built createPullRequest(const QJsonObject& body, const QStringList& configuredRemotes)
{
    const QString title = required(body, QStringLiteral("title"));
    const QString remote = configuredPushRemote(body, configuredRemotes);
    QStringList words{QStringLiteral("gh"), QStringLiteral("pr"), QStringLiteral("create"), QStringLiteral("--title"),
                      shellQuotedWord(title)};
    // With no text from the phone, --fill lets gh take it from the commits instead of prompting
    // for it, which a run without a terminal couldn't answer.
    if (const std::optional<QString> text = field(body, QStringLiteral("body")))
        words << QStringLiteral("--body") << shellQuotedWord(*text);
    else
        words << QStringLiteral("--fill");
    if (const std::optional<QString> base = field(body, QStringLiteral("base")))
        words << QStringLiteral("--base") << shellQuotedWord(validatedGitReference(*base, QStringLiteral("base")));
    if (body.value(QStringLiteral("draft")) == QJsonValue(true))
        words << QStringLiteral("--draft");
    // The branch has to be on the remote before a pull request can be opened from it, so the push
    // comes first and && drops the request if it fails. HEAD pushes the current branch under its
    // own name, and -u makes that its upstream.
    return {QStringLiteral("Git Create Pull Request"), QStringLiteral("medium"), true,
            QStringLiteral("git push -u ") + shellQuotedWord(remote) + QStringLiteral(" HEAD && ") + words.join(QLatin1Char(' '))};
}

} // namespace

QString validatedGitReference(const QString& name, const QString& kind)
{
    const QStringList characters = graphemeClusters(name);
    // A leading "-" would be read as an option, ".." as a range and "@{" as a reflog lookup,
    // though each is made of characters git accepts elsewhere. The empty name needs its own test,
    // since all_of is true for an empty list. "-f" and "a..b" are refused here, while
    // "feature/login-2" gets as far as isGitReferenceName, which decides last.
    const bool acceptable = !name.isEmpty() && characters.size() <= longestReference && !name.startsWith(QLatin1Char('-'))
        && !name.contains(QStringLiteral("..")) && !name.contains(QStringLiteral("@{"))
        && std::all_of(characters.cbegin(), characters.cend(), isReferenceCharacter) && isGitReferenceName(name);
    if (!acceptable)
        throw AgentCommandError(AgentCommandError::Kind::invalidReference, kind);
    return name;
}

std::optional<AgentTaskDefinition> gitCommandTaskDefinition(const QString& command, const QJsonObject& body,
                                                            const CodexProject& project, const QStringList& configuredRemotes)
{
    // The folded name serves both the match and the task id, so "Git-Commit" and "git-commit"
    // share one task.
    const QString lowered = command.toLower();
    if (!lowered.startsWith(QLatin1String("git-")))
        return std::nullopt;
    const QString projectID = project.id.toString(QUuid::WithoutBraces);
    AgentTaskDefinition definition;
    // "git-create-branch" gives "task_git_git_create_branch_" and the project id, whose own dashes
    // stay. The request's values aren't part of the id.
    definition.taskId = QStringLiteral("task_git_") + QString(lowered).replace(QLatin1Char('-'), QLatin1Char('_'))
        + QLatin1Char('_') + projectID;

    // A "git-" name outside these five gives nullopt and not an error, so the caller can still
    // look for a pre-authorized task.
    Built built;
    if (lowered == QLatin1String("git-commit"))
        built = commit(body);
    else if (lowered == QLatin1String("git-push"))
        built = push(body, configuredRemotes);
    else if (lowered == QLatin1String("git-create-branch"))
        built = createBranch(body);
    else if (lowered == QLatin1String("git-set-remote"))
        built = setRemote(body);
    else if (lowered == QLatin1String("git-create-pull-request"))
        built = createPullRequest(body, configuredRemotes);
    else
        return std::nullopt;

    definition.projectId = projectID;
    definition.name = built.name;
    definition.type = QStringLiteral("custom");
    definition.command = QStringLiteral("sh");
    // With -c the whole line is one argument, which lets the shell handle && and ||; -l makes it a
    // login shell, so the profile's settings such as PATH apply.
    definition.args = {QStringLiteral("-lc"), built.line};
    definition.cwd = QStringLiteral(".");
    definition.timeoutSeconds = 600;
    // Set so that the command passes runCommand's permission test; whether it must be confirmed is
    // still the builder's choice.
    definition.allowMobileRun = true;
    definition.requiresConfirmation = built.requiresConfirmation;
    definition.riskLevel = built.riskLevel;
    definition.enabled = true;
    return definition;
}
