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
    static SingleInstance::Activation askFromAnotherThread(SingleInstance& instance)
    {
        QFuture<SingleInstance::Activation> answer =
            QtConcurrent::run([&instance] { return instance.activateRunningInstance(10s); });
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
// of another name runs beside both. Once the first is gone (however it went, leaving its socket
// file or not), the waiting start takes its place and answers the next one.
TEST_F(SingleInstanceTest, TheFirstStartIsTheAgentAndALaterOneAsksItToShow)
{
    auto first = std::make_unique<SingleInstance>(QStringLiteral("agent"));
    ASSERT_EQ(first->role(), SingleInstance::Role::primary);
    QSignalSpy shows(first.get(), &SingleInstance::showRequested);

    SingleInstance second(QStringLiteral("agent"));
    ASSERT_EQ(second.role(), SingleInstance::Role::secondary);
    EXPECT_EQ(askFromAnotherThread(second), SingleInstance::Activation::shown);
    EXPECT_EQ(shows.count(), 1);
    EXPECT_EQ(second.role(), SingleInstance::Role::secondary);

    SingleInstance testing(QStringLiteral("agent-ui-testing"));
    EXPECT_EQ(testing.role(), SingleInstance::Role::primary);

    // Only the owner may reach the socket.
    EXPECT_EQ(QFile::permissions(first->socketPath())
                  & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());

    // Quitting: no longer answered, and the lock comes free at the end.
    first->stopListening();
    const QString socketPath = first->socketPath();
    first.reset();
    QFile stale(socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_EQ(second.activateRunningInstance(10s), SingleInstance::Activation::tookOver);
    EXPECT_EQ(second.role(), SingleInstance::Role::primary);

    QSignalSpy secondShows(&second, &SingleInstance::showRequested);
    SingleInstance third(QStringLiteral("agent"));
    ASSERT_EQ(third.role(), SingleInstance::Role::secondary);
    EXPECT_EQ(askFromAnotherThread(third), SingleInstance::Activation::shown);
    EXPECT_EQ(secondShows.count(), 1);
}

// A running one that takes the connection and never answers is reported, not waited for forever.
TEST_F(SingleInstanceTest, ARunningOneThatDoesNotAnswerIsReported)
{
    SingleInstance first(QStringLiteral("agent"));
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    SingleInstance second(QStringLiteral("agent"));
    // This thread's event loop never runs while it asks, so the first cannot answer.
    EXPECT_EQ(second.activateRunningInstance(300ms), SingleInstance::Activation::unanswered);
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
