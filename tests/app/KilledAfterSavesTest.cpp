// The real executable killed (SIGKILL) right after it told the phone something was saved, first
// its pairing, then its message while Codex streams a reply into the store, and started again:
// whatever the phone was told is there, and the store file is sound.

#include "core/store/ModelContainerFactory.h"

#include "app/SeededSessionFixture.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace killedaftersavestest {

using namespace testsupport::fakecodex;
using testsupport::codexNotification;

class KilledAfterSaves : public testsupport::SeededSessionFixture {
protected:
    void kill()
    {
        ASSERT_EQ(::kill(pid_t(agent.processId()), SIGKILL), 0);
        ASSERT_TRUE(agent.waitForFinished(10000));
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }
};

TEST_F(KilledAfterSaves, WhatThePhoneWasToldIsThereAfterTheRestart)
{
    // Codex streams a long reply without end: the store takes piece after piece when the kill comes.
    const QJsonObject delta{{"method", "item/agentMessage/delta"},
                            {"params", QJsonObject{{"delta", "piece "}, {"itemId", "msg_1"}, {"turnId", "turn_1"}}}};
    fake.setScript({awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                    awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                    awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
                    codexNotification("item/started", {{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", ""}}},
                                                       {"threadId", "thr_1"}, {"turnId", "turn_1"}}),
                    QJsonObject{{"stream", QJsonObject{{"message", delta}, {"count", 100000}, {"perSecond", 2000}}}},
                    await("never/sent")});

    // Paired (the phone was told its device and key are kept), then killed at once.
    startAgent();
    ASSERT_NO_FATAL_FAILURE(kill());

    // The phone's credentials still hold: its device and key outlived the kill.
    startAgent();
    const auto [sent, sentReply] =
        call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Keep this")}});
    ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray listed = listedMessages();
            return listed.size() == 2 && listed.last()[QStringLiteral("content")].toString().size() > 6000;
        },
        60000));
    ASSERT_NO_FATAL_FAILURE(kill());

    startAgent();
    const QJsonArray listed = listedMessages();
    ASSERT_GE(listed.size(), 1) << QJsonDocument(listed).toJson().toStdString();
    EXPECT_EQ(listed[0][QStringLiteral("role")].toString(), QStringLiteral("user"));
    EXPECT_EQ(listed[0][QStringLiteral("content")].toString(), QStringLiteral("Keep this"));
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGTERM), 0);
    ASSERT_TRUE(agent.waitForFinished(30000));
    EXPECT_EQ(makeModelContainerAt(storePath())->integrityCheck(), QStringList{QStringLiteral("ok")});
}

} // namespace killedaftersavestest
