#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace testsupport {

// A git repository in a temporary folder, removed with the object: a work tree on branch
// "main" with one commit, and, when asked, a bare repository beside it named as the remote
// "origin". Its own git runs see a home folder and a global configuration of their own (no
// system configuration), so the machine's git settings never leak in.
//
// The code under test runs git with our own environment: call isolateProcess() to point this
// process's HOME and git configuration at the repository's for the object's lifetime.
class TemporaryGitRepository {
public:
    struct Options {
        bool bareOrigin = false;
    };

    TemporaryGitRepository();
    explicit TemporaryGitRepository(Options options);
    ~TemporaryGitRepository();
    TemporaryGitRepository(const TemporaryGitRepository&) = delete;
    TemporaryGitRepository& operator=(const TemporaryGitRepository&) = delete;

    // False when the repository could not be made; error() says why.
    bool isValid() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // The work tree, canonical.
    QString path() const { return m_path; }
    // The bare origin, when asked for; empty otherwise.
    QString originPath() const { return m_originPath; }
    // A folder inside the temporary folder but outside the work tree.
    QString outsidePath() const;
    QString homePath() const;
    QProcessEnvironment environment() const { return m_environment; }

    // Runs git in `folder` (default: the work tree) and returns its output, standard error
    // included; throws std::runtime_error carrying the output when git fails.
    QString git(const QStringList& arguments, const std::optional<QString>& folder = std::nullopt) const;
    // Writes a file under the work tree, creating its folders.
    void writeFile(const QString& relativePath, const QByteArray& content) const;
    QByteArray readFile(const QString& relativePath) const;
    // Stages everything and commits.
    void commitAll(const QString& message) const;

    void isolateProcess();

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_originPath;
    QString m_error;
    QProcessEnvironment m_environment;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_savedVariables;
};

} // namespace testsupport
