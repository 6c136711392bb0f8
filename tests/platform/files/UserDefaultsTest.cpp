// The preferences over a real file: kept in memory, written and synced by a thread of the
// file's own, never by the thread that changes them.

#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogger.h"

#include "support/DiskSyncs.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using testsupport::syncsOnThread;
using testsupport::waitUntil;

// A file that cannot be opened reads as empty, so a caller polling before the first write sees
// text without a match instead of an error.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct UserDefaultsFile : ::testing::Test {
    QTemporaryDir folder;
    // Built from folder, so it has to stay declared after it: members are initialised in the order
    // they are declared.
    const QString path = folder.filePath(QStringLiteral("defaults.ini"));
    // Taken while the fixture is built, on the same thread that then runs the test body, so it
    // names the thread that makes the changes.
    const std::thread::id mainThread = std::this_thread::get_id();
};

// The counter this file's checks rely on sees the syncs Qt makes itself.
TEST_F(UserDefaultsFile, TheSyncCounterSeesQtsOwnSyncs)
{
    const qint64 before = syncsOnThread(mainThread);
    QSaveFile file(folder.filePath(QStringLiteral("saved")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("bytes");
    ASSERT_TRUE(file.commit());
    EXPECT_GT(syncsOnThread(mainThread), before);
}

TEST_F(UserDefaultsFile, AChangeIsSeenAtOnceThroughEveryHandleAndReachesTheFileWithoutTheChangerSyncing)
{
    // Both counts are taken before the store is opened, so a sync made while opening it on this
    // thread would show up in the comparison at the end.
    const qint64 mainThreadSyncs = syncsOnThread(mainThread);
    const qint64 syncs = testsupport::syncsInProcess();
    UserDefaults defaults = UserDefaults::atFile(path);
    const UserDefaults copy = defaults;
    const UserDefaults another = UserDefaults::atFile(path);
    EXPECT_TRUE(another.sharesStoreWith(defaults));

    defaults.setString(QStringLiteral("name"), QStringLiteral("first"));
    defaults.setString(QStringLiteral("name"), QStringLiteral("second"));
    defaults.setData(QStringLiteral("bytes"), QByteArray("\x00\x01", 2));
    defaults.setString(QStringLiteral("group/a"), QStringLiteral("1"));
    defaults.setString(QStringLiteral("group/b"), QStringLiteral("2"));
    defaults.remove(QStringLiteral("group"));
    // Even an explicit sync() must not make the calling thread sync; the unchanged count below
    // covers this call too.
    defaults.sync();
    for (const UserDefaults* handle : {static_cast<const UserDefaults*>(&defaults), &copy, &another}) {
        EXPECT_EQ(handle->string(QStringLiteral("name")), QStringLiteral("second"));
        EXPECT_EQ(handle->data(QStringLiteral("bytes")), QByteArray("\x00\x01", 2));
        EXPECT_FALSE(handle->contains(QStringLiteral("group/a")));
    }
    // The values above are checked without waiting, because they are answered from memory. The
    // file is written by another thread, so its text has to be polled for.
    ASSERT_TRUE(waitUntil([&] { return fileText(path).contains("name=second"); }));
    EXPECT_EQ(syncsOnThread(mainThread), mainThreadSyncs);
    // The count for the whole process has to rise while this thread's stays the same. Together
    // they show that a sync took place, and on another thread.
    EXPECT_GT(testsupport::syncsInProcess(), syncs);
}

TEST_F(UserDefaultsFile, WhatWasHandedOverIsWrittenBeforeTheLastHandleGoes)
{
    {
        UserDefaults defaults = UserDefaults::atFile(path);
        defaults.setString(QStringLiteral("kept"), QStringLiteral("before"));
        // Waiting for the result puts "kept" in the file first, so the clear() that follows has
        // something on disk to remove. An empty result means that the write reported no error.
        ASSERT_EQ(defaults.written().result(), std::nullopt);
        defaults.clear();
        for (int i = 0; i < 100; ++i)
            defaults.setString(QStringLiteral("key%1").arg(i), QString::number(i));
        // Comes after key0 was set in the loop, so the order of changes matters: written the other
        // way round, key0 would be found again below.
        defaults.remove(QStringLiteral("key0"));
    }
    // The block above has ended and its handle is gone, with no wait for the last changes. What is
    // read here shows that they were not dropped with it.
    const UserDefaults reopened = UserDefaults::atFile(path);
    EXPECT_FALSE(reopened.contains(QStringLiteral("kept")));
    EXPECT_FALSE(reopened.contains(QStringLiteral("key0")));
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(reopened.string(QStringLiteral("key%1").arg(i)), QString::number(i));
}

TEST_F(UserDefaultsFile, AWriteThatFailsIsSaidOnceAndNeverAsWritten)
{
    QStringList log;
    // The sink holds a reference to the local list, so it is taken away again before the list goes
    // out of scope.
    AppLogger::setSink([&log](const AppLogger::Entry& entry) {
        if (entry.message.startsWith(QStringLiteral("preferences.")))
            log.append(entry.message);
    });
    // A file where a folder should be: no file can be made below it.
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = folder.filePath(QStringLiteral("blocker/defaults.ini"));
    UserDefaults defaults = UserDefaults::atFile(unwritable);
    defaults.setString(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(defaults.written().result(), QStringLiteral("access error"));
    // A second change makes a second failing write. Its result carries the error again, while the
    // log still holds the single line compared at the end.
    defaults.setString(QStringLiteral("b"), QStringLiteral("2"));
    EXPECT_EQ(defaults.written().result(), QStringLiteral("access error"));
    EXPECT_EQ(defaults.string(QStringLiteral("b")), QStringLiteral("2")) << "kept in memory all the same";
    AppLogger::setSink(nullptr);
    EXPECT_EQ(log, QStringList{QStringLiteral("preferences.write-failed file=") + unwritable
                               + QStringLiteral(" error=access error")});
}

} // namespace
