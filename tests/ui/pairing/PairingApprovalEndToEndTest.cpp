/*
 * Pairs a phone with a live agent from end to end. A client process asks the agent over loopback
 * HTTP, prints the request id and short code as one line of JSON, and waits. The window opens a
 * sheet for that id, and the test answers it, first with a wrong code and then with the printed
 * one. The client then ends, and a second client run uses the state file it left to list the
 * devices. The agent must be running before the client starts, and the client's line must be read
 * before the sheet can be matched to its request.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/MainWindow.h"
#include "ui/pairing/PairingApprovalView.h"

#include "support/CleanPreferencesTest.h"
#include "support/PhoneClient.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using PairingApprovalEndToEndTest = CleanPreferencesTest;

// Each character goes to the field of the same index, so the result does not rest on the sheet
// moving the focus. The code must have no more characters than the sheet has fields.
void endToEndTypeCode(PairingApprovalView& sheet, const QString& code)
{
    for (int i = 0; i < code.size(); ++i)
        QTest::keyClicks(sheet.digitField(i), code.mid(i, 1));
}

// The phone waits while the person at the desktop types the code it shows into the sheet that
// its request opened: a wrong code first, then the right one.
TEST_F(PairingApprovalEndToEndTest, APhoneWaitingForTheDesktopPairsThroughTheSheet)
{
    AppPreferences::shared().setLanguage(AppLanguage::english);
    testsupport::TestAgentRoot root;
    // As main.cpp builds them.
    auto environment = root.live();
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }))
        << qPrintable(environment->agentRuntime->state().message());

    QTemporaryDir folder;
    const QString stateFile = folder.filePath(QStringLiteral("phone.json"));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(root.port);
    const auto phone = startPhoneClient(QStringLiteral("pair"), {},
                                        {"--base", base, "--state", stateFile, "--name", "Pixel <i>E2E</i>",
                                         "--platform", "android", "--await-approval"});
    // A client that exits early also ends this wait, so its failure shows at once in the empty
    // request id below, with its error output, and not as a timeout.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone->canReadLine() || phone->state() == QProcess::NotRunning; }))
        << phone->readAllStandardError().toStdString();
    const QJsonObject shown = QJsonDocument::fromJson(phone->readLine()).object();
    const QString requestID = shown["pairingRequestId"].toString();
    const QString code = shown["shortCode"].toString();
    ASSERT_FALSE(requestID.isEmpty()) << phone->readAllStandardError().toStdString();
    ASSERT_EQ(code.size(), 6);

    // The poll opens the sheet for the posted request, the device's name shown as it came.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return window.approvalSheet() && window.approvalSheet()->isVisible()
            && window.approvalSheet()->request().id == requestID;
    }));
    PairingApprovalView& sheet = *window.approvalSheet();
    EXPECT_EQ(testsupport::findByName<QLabel>(&sheet, QStringLiteral("pairing.deviceName"))->text(),
              QStringLiteral("Pixel <i>E2E</i>"));

    QString wrong;
    // Raises each digit by one, with 9 going to 0, so the result differs from the code in every
    // place: 482913 would give 593024.
    for (const QChar digit : code)
        wrong += QChar('0' + (digit.digitValue() + 1) % 10);
    endToEndTypeCode(sheet, wrong);
    testsupport::click(sheet.approveButton());
    EXPECT_EQ(sheet.errorMessage(), localizedString(QStringLiteral("agent.connection.invalidCode")));
    EXPECT_EQ(environment->agentPersistence->pairingRequest(requestID)->status, AgentPairingStatus::pending);

    endToEndTypeCode(sheet, code);
    testsupport::click(sheet.approveButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.approvalSheet() == nullptr; }));

    const QByteArray printed = finishPhoneClient(*phone, QStringLiteral("pair"));
    // Only the last line of the output is parsed, so it must be the one with the result.
    const QJsonObject paired = QJsonDocument::fromJson(printed.split('\n').last()).object();
    const QString deviceID = paired["deviceId"].toString();
    ASSERT_FALSE(deviceID.isEmpty()) << printed.toStdString();

    const QJsonObject listed = QJsonDocument::fromJson(
        runPhoneClient(QStringLiteral("request"), QStringList{"--state", stateFile, "GET", "/api/v2/devices"})).object();
    EXPECT_EQ(listed["status"].toInt(), 200);
    EXPECT_TRUE(listed["sealed"].toBool());
    // The body is itself JSON held in a string, so it is parsed a second time. A missing key ends
    // in an empty array, which the size check catches.
    const QJsonArray devices =
        QJsonDocument::fromJson(listed["body"].toString().toUtf8()).object()["data"].toObject()["devices"].toArray();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].toObject()["deviceId"].toString(), deviceID);
    EXPECT_EQ(devices[0].toObject()["name"].toString(), QStringLiteral("Pixel <i>E2E</i>"));
    environment->agentRuntime->stop();
}

} // namespace
