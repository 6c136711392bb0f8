#include "platform/files/AppDataLocation.h"
#include "platform/logging/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

unsigned modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// The data folder is its owner's alone: made 0700 whatever the umask, and an existing folder
// left open by an earlier version is tightened on first use, with one line saying so.
TEST(AppDataLocationTest, TheDataFolderIsForItsOwnerOnly)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const mode_t savedMask = ::umask(022);

    const QString created = AppDataLocation::folder();
    EXPECT_TRUE(created.startsWith(home.path())) << created.toStdString();
    EXPECT_EQ(modeOf(created), 0700u);
    EXPECT_EQ(modeOf(AppDataLocation::filePath(QStringLiteral("x")).section(QLatin1Char('/'), 0, -2)), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(created).constData(), 0755), 0);
    QStringList logged;
    AppLogger::setSink([&](const AppLogger::Entry& entry) { logged.append(entry.message); });
    EXPECT_EQ(AppDataLocation::folder(), created);
    EXPECT_EQ(AppDataLocation::folder(), created);
    AppLogger::setSink(nullptr);
    EXPECT_EQ(modeOf(created), 0700u);
    EXPECT_EQ(logged, QStringList{QStringLiteral("data-folder.tightened mode=0700 path=") + created});

    ::umask(savedMask);
    qputenv("HOME", savedHome);
}

} // namespace
