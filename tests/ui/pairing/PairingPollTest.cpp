#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/MainWindow.h"
#include "ui/pairing/PairingApprovalView.h"
#include "ui/pairing/PairingRequestSelection.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

AgentPairingRequest pollTestRequest(const QString& id, AgentPairingStatus status = AgentPairingStatus::pending)
{
    AgentPairingRequest request;
    request.id = id;
    request.deviceName = QStringLiteral("Phone ") + id;
    request.platform = QStringLiteral("ios");
    request.appVersion = QStringLiteral("1.0");
    request.deviceSigningPublicKey = QStringLiteral("signing-") + id;
    request.shortCode = QStringLiteral("135790");
    request.status = status;
    return request;
}

TEST(PairingRequestSelectionTest, KeepsTheSameIdReplacesANewerOneAndClearsWhenNoneIsPending)
{
    AgentPairingRequest opened = pollTestRequest(QStringLiteral("a"));
    opened.deviceName = QStringLiteral("as opened");
    AgentPairingRequest sameLater = pollTestRequest(QStringLiteral("a"));
    sameLater.deviceName = QStringLiteral("renamed since");
    const AgentPairingRequest newer = pollTestRequest(QStringLiteral("b"));
    const AgentPairingRequest approved = pollTestRequest(QStringLiteral("c"), AgentPairingStatus::approved);
    struct Case {
        const char* name;
        std::optional<AgentPairingRequest> current;
        QList<AgentPairingRequest> list;
        std::optional<QString> expectedName;
    };
    const Case cases[] = {
        {"nothing shown, one pending", std::nullopt, {sameLater}, QStringLiteral("renamed since")},
        {"the same id keeps the opened value", opened, {sameLater}, QStringLiteral("as opened")},
        {"a newer request replaces it", opened, {newer, sameLater}, newer.deviceName},
        {"none pending clears it", opened, {}, std::nullopt},
        {"a request no longer pending is skipped", std::nullopt, {approved, newer}, newer.deviceName},
        {"only ended requests clear it", opened, {approved}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AgentPairingRequest> next = nextActivePairingRequest(c.current, c.list);
        EXPECT_EQ(next ? std::optional(next->deviceName) : std::nullopt, c.expectedName) << c.name;
    }
}

class PairingPollTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }

    void TearDown() override { environment->agentRuntime->stop(); }

    // Stores a pending request made `secondsAgo` before the clock's now, expiring in five minutes.
    AgentPairingRequest seed(const QString& id, qint64 secondsAgo = 0)
    {
        AgentPairingRequest request = pollTestRequest(id);
        request.createdAt = root.clock.now().addSecs(-secondsAgo);
        request.expiresAt = request.createdAt.addSecs(300);
        environment->agentPersistence->savePairingRequest(request);
        return request;
    }

    // Waits for the sheet of this request (none: for no sheet), as the timer's passes bring it.
    bool sheetShows(MainWindow& window, const std::optional<QString>& id)
    {
        return testsupport::waitUntil([&] {
            PairingApprovalView* sheet = window.approvalSheet();
            if (!id)
                return sheet == nullptr;
            return sheet && sheet->isVisible() && sheet->request().id == *id;
        });
    }

    void type(PairingApprovalView& sheet, const QString& digits)
    {
        for (int i = 0; i < digits.size(); ++i)
            QTest::keyClicks(sheet.digitField(i), digits.mid(i, 1));
    }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

TEST_F(PairingPollTest, TheSheetFollowsTheNewestPendingRequestAcrossPasses)
{
    const AgentPairingRequest first = seed(QStringLiteral("first"), 10);
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    // The first pass runs as the window shows; it writes both lists to the runtime.
    ASSERT_TRUE(window.approvalSheet());
    EXPECT_EQ(window.approvalSheet()->request().id, first.id);
    ASSERT_EQ(environment->agentRuntime->pairingRequests().size(), 1);
    QPointer<PairingApprovalView> sheet = window.approvalSheet();
    EXPECT_TRUE(sheet->windowModality() == Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);

    // The same request again: the same sheet, with what was typed into it.
    QTest::keyClicks(sheet->digitField(0), QStringLiteral("1"));
    window.pollPairingRequests();
    window.pollPairingRequests();
    EXPECT_EQ(window.approvalSheet(), sheet.data());
    EXPECT_EQ(sheet->digits()[0], QStringLiteral("1"));

    // A newer one replaces it with a fresh sheet.
    const AgentPairingRequest newer = seed(QStringLiteral("newer"));
    ASSERT_TRUE(sheetShows(window, newer.id));
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_TRUE(window.approvalSheet()->digits()[0].isEmpty());

    // Nothing pending any more (decided elsewhere): the sheet closes.
    environment->agentPersistence->updatePairingRequest(newer.id, AgentPairingStatus::rejected);
    environment->agentPersistence->updatePairingRequest(first.id, AgentPairingStatus::rejected);
    ASSERT_TRUE(sheetShows(window, std::nullopt));
    EXPECT_FALSE(window.activePairingRequest());
    EXPECT_TRUE(environment->agentRuntime->pairingRequests().isEmpty());
}

TEST_F(PairingPollTest, AfterRejectingTheNewerOfTwoTheOlderOpensWithinASecond)
{
    const AgentPairingRequest older = seed(QStringLiteral("older"), 20);
    const AgentPairingRequest newer = seed(QStringLiteral("newer"), 5);
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    ASSERT_TRUE(sheetShows(window, newer.id));

    testsupport::click(window.approvalSheet()->rejectButton());
    // The sheet closed itself; the next pass of the once-a-second timer opens the older request.
    EXPECT_EQ(window.approvalSheet(), nullptr);
    ASSERT_TRUE(sheetShows(window, older.id));
    EXPECT_EQ(environment->agentPersistence->pairingRequest(newer.id)->status, AgentPairingStatus::rejected);
}

TEST_F(PairingPollTest, ExpiryClosesTheSheetEvenWhileAnErrorShows)
{
    const AgentPairingRequest request = seed(QStringLiteral("expiring"));
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    ASSERT_TRUE(sheetShows(window, request.id));
    PairingApprovalView* sheet = window.approvalSheet();
    type(*sheet, QStringLiteral("000000"));
    testsupport::click(sheet->approveButton());
    ASSERT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.invalidCode")));

    root.clock.advance(301);
    EXPECT_TRUE(sheetShows(window, std::nullopt));
    EXPECT_EQ(environment->agentPersistence->pairingRequest(request.id)->status, AgentPairingStatus::expired);
}

// While the pairing requests cannot be read, the open sheet stays and says so in place of its
// explanation, and no sheet opens from what was last read. A rejection the store cannot make
// then leaves that sheet open, saying so, through the passes; once the requests read again, the
// same sheet stops saying they cannot be read, and the same Reject is stored and closes it.
TEST_F(PairingPollTest, WhileTheRequestsCannotBeReadTheOpenSheetSaysSoAndNoneOpens)
{
    const AgentPairingRequest waiting = seed(QStringLiteral("waiting"));
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    ASSERT_TRUE(sheetShows(window, waiting.id));
    QPointer<PairingApprovalView> sheet = window.approvalSheet();
    EXPECT_FALSE(sheet->saysRequestsUnreadable());
    EXPECT_EQ(sheet->descriptionLabel()->text(), localizedString(QStringLiteral("agent.connection.approvalDescription")));

    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentPairingRequestRecord")});
    window.pollPairingRequests();
    EXPECT_EQ(window.approvalSheet(), sheet.data());
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saysRequestsUnreadable());
    EXPECT_EQ(sheet->descriptionLabel()->text(),
              localizedString(QStringLiteral("agent.connection.approvalRequestsUnreadable")));
    EXPECT_TRUE(environment->agentRuntime->pairingRequestsUnreadable());

    // The rejection cannot be stored either: the sheet stays, saying so, and the passes keep it.
    testsupport::click(sheet->rejectButton());
    EXPECT_EQ(window.approvalSheet(), sheet.data());
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.rejectFailed")));
    window.pollPairingRequests();
    EXPECT_EQ(window.approvalSheet(), sheet.data());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(environment->agentRuntime->pairingRequests().size(), 1);

    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    window.pollPairingRequests();
    EXPECT_EQ(window.approvalSheet(), sheet.data());
    EXPECT_FALSE(sheet->saysRequestsUnreadable());
    EXPECT_FALSE(environment->agentRuntime->pairingRequestsUnreadable());
    EXPECT_EQ(environment->agentPersistence->pairingRequest(waiting.id)->status, AgentPairingStatus::pending);
    testsupport::click(sheet->rejectButton());
    EXPECT_EQ(window.approvalSheet(), nullptr);
    EXPECT_EQ(environment->agentPersistence->pairingRequest(waiting.id)->status, AgentPairingStatus::rejected);
}

TEST_F(PairingPollTest, ShowingTheWindowAgainRunsAPassAtOnce)
{
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    window.hide();
    seed(QStringLiteral("while-hidden"));
    // Shown again, the first pass runs at once.
    window.show();
    ASSERT_TRUE(window.approvalSheet());
    EXPECT_EQ(window.approvalSheet()->request().id, QStringLiteral("while-hidden"));
}

} // namespace
