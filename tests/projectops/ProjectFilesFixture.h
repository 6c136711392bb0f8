#pragma once

#include "projectops/files/AgentFileServiceError.h"
#include "workspace/catalogue/CodexProject.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

// Checks that the call is refused with `kind` and that kind's own text.
inline void expectRefusal(const std::function<void()>& body, AgentFileServiceError::Kind kind)
{
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const AgentFileServiceError& error) {
        EXPECT_EQ(error.kind(), kind) << error.message().toStdString();
        EXPECT_EQ(error.message(), AgentFileServiceError::textFor(kind));
    }
}

// A temporary place with a data folder ("data") and a project folder ("work/app") beside a
// folder outside the project ("work/outside"), and small helpers to lay out files in them.
class ProjectFilesFixture {
public:
    ProjectFilesFixture()
    {
        root = QFileInfo(m_temporary.path()).canonicalFilePath();
        QDir(root).mkpath(QStringLiteral("data"));
        QDir(root).mkpath(QStringLiteral("work/app"));
        QDir(root).mkpath(QStringLiteral("work/outside"));
        dataFolder = root + QStringLiteral("/data");
        project = makeProject(root + QStringLiteral("/work/app"));
    }

    static CodexProject makeProject(const QString& folder)
    {
        CodexProject project;
        project.id = QUuid::createUuid();
        project.workspaceRootID = QUuid::createUuid();
        project.canonicalPath = folder;
        project.name = QFileInfo(folder).fileName();
        return project;
    }

    // The absolute path of a project-relative one.
    QString inProject(const QString& relative) const { return project.canonicalPath + QLatin1Char('/') + relative; }

    // Writes a file (making its folders) at an absolute path.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void link(const QString& target, const QString& linkPath)
    {
        QDir().mkpath(QFileInfo(linkPath).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0)
            << linkPath.toStdString();
    }

    // A file of `size` zero bytes that takes no room on disk.
    static void makeSparse(const QString& path, qint64 size)
    {
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, off_t(size)), 0);
        ::close(descriptor);
    }

    static unsigned permissions(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
    }

    static bool exists(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    }

    QString root;
    QString dataFolder;
    CodexProject project;

private:
    QTemporaryDir m_temporary;
};
