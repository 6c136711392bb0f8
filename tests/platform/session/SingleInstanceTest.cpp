#include "platform/session/SingleInstance.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFuture>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Each case has a runtime folder of its own, as a user session has.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    void TearDown() override { qputenv("XDG_RUNTIME_DIR", previous); }

    // Asks from another thread, as a second process would, while this one's event loop answers.
    static bool askFromAnotherThread(const SingleInstance& instance)
    {
        QFuture<bool> answer = QtConcurrent::run([&instance] { return instance.askRunningInstanceToShow(10s); });
        testsupport::waitUntil([&] { return answer.isFinished(); });
        return answer.result();
    }

    QTemporaryDir runtime;
    QByteArray previous;
};

TEST_F(SingleInstanceTest, NamesDifferByDataFolderAndUITestingAndArePlain)
{
    const QString live = SingleInstance::nameFor(QStringLiteral("/home/a/.local/share/OstrelAgent"), false);
    const QString testing = SingleInstance::nameFor(QStringLiteral("/home/a/.local/share/OstrelAgent"), true);
    const QString other = SingleInstance::nameFor(QStringLiteral("/home/b/.local/share/OstrelAgent"), false);
    EXPECT_NE(live, testing);
    EXPECT_NE(live, other);
    EXPECT_EQ(live, SingleInstance::nameFor(QStringLiteral("/home/a/.local/share/OstrelAgent"), false));
    const QString odd = SingleInstance::nameFor(QStringLiteral("/tmp/a b/\n../x") + QString(300, QLatin1Char('y')), false);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9-]{1,48}$")).match(odd).hasMatch()) << qPrintable(odd);
}

// The first takes the lock; a second of the same name finds it and has it show its window; one
// of another name runs beside both; once the first is gone (however it went), the next start
// takes its place.
TEST_F(SingleInstanceTest, TheFirstStartIsTheAgentAndALaterOneAsksItToShow)
{
    auto first = std::make_unique<SingleInstance>(QStringLiteral("agent"));
    ASSERT_EQ(first->role(), SingleInstance::Role::primary);
    QSignalSpy shows(first.get(), &SingleInstance::showRequested);

    SingleInstance second(QStringLiteral("agent"));
    ASSERT_EQ(second.role(), SingleInstance::Role::secondary);
    EXPECT_TRUE(askFromAnotherThread(second));
    EXPECT_EQ(shows.count(), 1);

    SingleInstance testing(QStringLiteral("agent-ui-testing"));
    EXPECT_EQ(testing.role(), SingleInstance::Role::primary);

    // Only the owner may reach the socket.
    EXPECT_EQ(QFile::permissions(first->socketPath()) & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());

    first.reset();
    EXPECT_FALSE(second.askRunningInstanceToShow(200ms));
    // A socket file left by a process that died without cleaning up is taken over.
    QFile stale(runtime.filePath(QStringLiteral("agent.socket")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance next(QStringLiteral("agent"));
    ASSERT_EQ(next.role(), SingleInstance::Role::primary);
    QSignalSpy nextShows(&next, &SingleInstance::showRequested);
    EXPECT_TRUE(askFromAnotherThread(second));
    EXPECT_EQ(nextShows.count(), 1);
}

// What is not a show request shows nothing and is let go; a client that floods is cut off.
TEST_F(SingleInstanceTest, AnythingButTheRequestShowsNothing)
{
    SingleInstance instance(QStringLiteral("agent"));
    ASSERT_EQ(instance.role(), SingleInstance::Role::primary);
    QSignalSpy shows(&instance, &SingleInstance::showRequested);
    // A line without its end waits (until the time-out) and shows nothing either.
    const QByteArray requests[] = {"show", "quit\n", "SHOW\n", QByteArray(200, 'x')};
    for (const QByteArray& request : requests) {
        QLocalSocket client;
        client.connectToServer(instance.socketPath());
        ASSERT_TRUE(testsupport::waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(request);
        if (request.endsWith('\n') || request.size() > 64) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }))
                << request.constData();
        }
        client.abort();
    }
    EXPECT_EQ(shows.count(), 0);
}

} // namespace
