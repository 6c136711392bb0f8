#pragma once

#include "codex/service/AgentWorkspaceService.h"
#include "core/sessions/AgentSessionMessage.h"

#include "support/APITestAgent.h"
#include "support/RealCodexPeer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace testsupport {

// A session of a project in the real Codex peer's folder, seeded into an API test agent whose
// Codex is the peer. Tearing down stops the workspace service, waits for every Codex child to
// end and fails on anything the stand-in model server found wrong.
class RealCodexSessionFixture : public ::testing::Test {
protected:
    explicit RealCodexSessionFixture(bool storeFile = false) : agent(storeFile) {}

    void SetUp() override
    {
        // Never passes without running: a missing Codex or node is a failure that says so.
        ASSERT_TRUE(peer.missing().isEmpty()) << peer.missing().toStdString();
        agent.codexLocator = peer.locator();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), QDir(peer.projectPath()).canonicalPath(),
                                   "app", true, now, now};
        agent.workspaceRepository->saveProject(project);
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = "local_" + session.id.toString(QUuid::WithoutBraces);
        session.title = "Work";
        session.lastActivityAt = now;
        session.createdAt = now;
        agent.workspaceRepository->saveSession(session);
    }
    void TearDown() override
    {
        agent.services.workspaceService->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntil(testsupport::releasedChildProcessesEnded);
        const QString errors = peer.standInErrors();
        EXPECT_TRUE(errors.isEmpty()) << "stand-in model server: " << errors.toStdString();
    }

    QList<AgentSessionMessage> messages() const
    {
        return agent.services.workspaceService->sessionStore().messages(AgentWorkspaceService::sessionKey(session.id));
    }

    RealCodexPeer peer;
    APITestAgent agent;
    CodexSession session;
};

} // namespace testsupport
