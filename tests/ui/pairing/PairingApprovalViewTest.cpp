/*
 * Drives the pairing sheet with simulated keys and clicks, then compares what it shows with the
 * status in the store and the requests the runtime lists. The fixture saves one pending request,
 * and the tests open a sheet for it or for copies under ids of their own. They go through digit
 * entry, wrong and expired codes, rejection, and stores that cannot read, refuse a write or are
 * slow to reach the disk. Expiry is reached by advancing the test root's clock, not by waiting.
 * Keys sent to the focused widget need an active window, so the sheet is activated before typing.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/pairing/PairingApprovalView.h"

#include "support/CleanPreferencesTest.h"
#include "support/DamagedStore.h"
#include "support/HeldStoreSyncs.h"
#include "support/TestAgentRoot.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class PairingApprovalViewTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        // Some checks compare with literal English, such as "Pairing code digit 1", so the
        // language has to be fixed.
        AppPreferences::shared().setLanguage(AppLanguage::english);
        request.id = QStringLiteral("request-approval-view");
        // The markup is there on purpose: a label that guessed its text format would show the name
        // in bold and drop the tags.
        request.deviceName = QStringLiteral("<b>Pixel</b> 9");
        request.platform = QStringLiteral("android");
        request.appVersion = QStringLiteral("2.3.1");
        request.deviceSigningPublicKey = QStringLiteral("signing-approval-view");
        request.shortCode = QStringLiteral("482913");
        // Both times come from the root's clock, so a test can pass the expiry by advancing it by
        // more than 300 seconds.
        request.createdAt = root.clock.now();
        request.expiresAt = request.createdAt.addSecs(300);
        environment->agentPersistence->savePairingRequest(request);
    }

    // Opens a sheet for the fixture's request and hands it to the caller. It waits for the window
    // to become active, because without that no field would have the focus and
    // QApplication::focusWidget() could be null. The check is an EXPECT since a gtest ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<PairingApprovalView> openSheet()
    {
        auto sheet = std::make_unique<PairingApprovalView>(*environment->agentRuntime, request);
        sheet->show();
        sheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        return sheet;
    }

    // Reads the status afresh from the store, so it shows what was saved and not what the sheet
    // believes. The request must be present and readable, as the result is dereferenced at once.
    QString storedStatus()
    {
        return rawValue(environment->agentPersistence->pairingRequest(request.id)->status);
    }

    // Declared before the environment, which is made from it: members are initialised in this
    // order and destroyed in reverse, so the root outlives the environment.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    AgentPairingRequest request;
};

TEST_F(PairingApprovalViewTest, ANewSheetIsFixedShowsTheClaimsAsPlainTextAndCannotBeDismissed)
{
    auto sheet = openSheet();
    EXPECT_EQ(sheet->size(), QSize(520, 360));
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    for (int i = 0; i < PairingApprovalView::digitCount; ++i) {
        EXPECT_TRUE(sheet->digitField(i)->text().isEmpty());
        EXPECT_EQ(sheet->digitField(i)->accessibleName(), QStringLiteral("Pairing code digit %1").arg(i + 1));
        // 32767 is the QLineEdit default. With a limit of 1, a 9 typed after a 3 would be turned
        // away before the field could keep it as the last digit.
        EXPECT_EQ(sheet->digitField(i)->maxLength(), 32767) << "a length limit would stop the digit filter";
    }
    EXPECT_TRUE(sheet->digitField(0)->hasFocus());
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(sheet->approveButton()->isEnabled());
    EXPECT_TRUE(sheet->rejectButton()->isEnabled());

    auto* name = testsupport::findByName<QLabel>(sheet.get(), QStringLiteral("pairing.deviceName"));
    // The default format of a QLabel detects markup, so the text alone would not prove that the
    // tags are shown as they came.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), request.deviceName);
    EXPECT_EQ(testsupport::findByName<QLabel>(sheet.get(), QStringLiteral("pairing.deviceDetail"))->text(),
              QStringLiteral("android \u00B7 2.3.1"));
    // The code itself is never on the sheet.
    for (QLabel* label : sheet->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(request.shortCode)) << qPrintable(label->objectName());

    // Escape, the close button and Return in a field leave it open and the request pending.
    testsupport::pressKey(sheet->digitField(0), Qt::Key_Escape);
    // The fields are empty here, so Approve is disabled while Reject is enabled. The stored status
    // is checked below because a key or a close taken as Reject would change it.
    sheet->close();
    testsupport::pressKey(sheet->digitField(0), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(storedStatus(), QStringLiteral("pending"));
}

TEST_F(PairingApprovalViewTest, EachEditKeepsTheLastDigitAndMovesTheFocusOnlyWhenAValueIsLeft)
{
    struct Case {
        const char* name;
        int field;
        QString before;     // what the field holds first
        int cursor;         // where the caret is put before the edit (-1: at the end)
        std::function<void(QLineEdit*)> edit;
        QString expected;
        int focusAfter;
    };
    // The returned edit holds its own copy of the text. A reference would dangle, since the string
    // made from the literal is gone before the edit runs.
    auto type = [](const QString& text) { return [text](QLineEdit* field) { QTest::keyClicks(field, text); }; };
    // A field keeps the last digit of what it would hold: 9 after 3 makes 39 and leaves 9, 9
    // before 3 makes 93 and leaves 3, and a pasted 123456 leaves 6 without spreading over the
    // other fields. The focus moves on whenever a digit is left, even if the key was a letter, as
    // with a after 3. It stays put when the field ends up empty, and in the last field, which has
    // no next one.
    const Case cases[] = {
        {"4 into the first field", 0, {}, -1, type("4"), "4", 1},
        {"7 into the last field", 5, {}, -1, type("7"), "7", 5},
        {"9 after a 3", 2, "3", -1, type("9"), "9", 3},
        {"9 before a 3", 2, "3", 0, type("9"), "3", 3},
        {"a pasted code", 0, {}, -1, [](QLineEdit* field) { testsupport::paste(field, QStringLiteral("123456")); }, "6", 1},
        {"a into an empty field", 1, {}, -1, type("a"), "", 1},
        {"- into an empty field", 1, {}, -1, type("-"), "", 1},
        {"a after a 3", 3, "3", -1, type("a"), "3", 4},
        {"deleting the digit", 4, "3", -1, [](QLineEdit* field) { QTest::keyClick(field, Qt::Key_Backspace); }, "", 4},
    };
    for (const Case& c : cases) {
        auto sheet = openSheet();
        QLineEdit* field = sheet->digitField(c.field);
        if (!c.before.isEmpty())
            QTest::keyClicks(field, c.before);
        // Typing the first value has already moved the focus on, so it is brought back before the
        // edit under test. Otherwise the deletion in field 4 would start with the focus on field
        // 5, and the check below would see the earlier move.
        field->setFocus(Qt::MouseFocusReason);
        field->setCursorPosition(c.cursor < 0 ? int(field->text().size()) : c.cursor);
        c.edit(field);
        EXPECT_EQ(field->text(), c.expected) << c.name;
        EXPECT_EQ(sheet->digits()[c.field], c.expected) << c.name;
        EXPECT_TRUE(sheet->digitField(c.focusAfter)->hasFocus()) << c.name;
        for (int other = 0; other < PairingApprovalView::digitCount; ++other) {
            if (other != c.field) {
                EXPECT_TRUE(sheet->digits()[other].isEmpty()) << c.name << " field " << other;
            }
        }
        // No case fills more than one field, so approval must stay out of reach.
        EXPECT_FALSE(sheet->approveButton()->isEnabled()) << c.name;
    }
}

TEST_F(PairingApprovalViewTest, ApproveWaitsForSixDigitsAndAWrongCodeStartsOverWithTheInvalidCodeText)
{
    auto sheet = openSheet();
    // Only the first key names its field. The others go to whatever has the focus, so five filled
    // fields also prove that the sheet moves from one to the next.
    QTest::keyClicks(sheet->digitField(0), QStringLiteral("1"));
    for (int i = 1; i < 5; ++i)
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1"));
    EXPECT_FALSE(sheet->approveButton()->isEnabled()) << "five digits";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1"));
    ASSERT_TRUE(sheet->approveButton()->isEnabled()) << "six digits";

    // The code typed is 111111 and the request's is 482913, so the sheet has a full code to submit
    // but not the right one.
    testsupport::click(sheet->approveButton());
    EXPECT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.invalidCode")));
    EXPECT_TRUE(testsupport::findByName<QLabel>(sheet.get(), QStringLiteral("pairing.error"))->isVisible());
    for (int i = 0; i < PairingApprovalView::digitCount; ++i)
        EXPECT_TRUE(sheet->digitField(i)->text().isEmpty()) << i;
    EXPECT_TRUE(sheet->digitField(0)->hasFocus());
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_TRUE(sheet->rejectButton()->isEnabled());
    EXPECT_EQ(storedStatus(), QStringLiteral("pending"));

    // The next edit takes the message away.
    QTest::keyClicks(sheet->digitField(0), QStringLiteral("4"));
    EXPECT_FALSE(sheet->errorMessage());
}

TEST_F(PairingApprovalViewTest, TheRightCodeApprovesRefreshesTheListsAndClosesTheSheet)
{
    // Puts the request in the runtime's list first. Without it the list could be empty from the
    // start, and the last check would not show that the approval refreshed it.
    environment->agentRuntime->setPairingRequests({request});
    auto sheet = openSheet();
    QTest::keyClicks(sheet->digitField(0), QStringLiteral("4"));
    for (const QChar digit : QStringLiteral("82913"))
        QTest::keyClicks(QApplication::focusWidget(), QString(digit));
    testsupport::click(sheet->approveButton());
    // Nothing is waited for here: with this environment the answer is finished by the time the
    // click returns.
    EXPECT_FALSE(sheet->isVisible());
    // A sheet that has succeeded keeps submitting set, so this flag alone does not tell whether an
    // answer is still under way.
    EXPECT_TRUE(sheet->isSubmitting());
    EXPECT_EQ(storedStatus(), QStringLiteral("approved"));
    EXPECT_TRUE(environment->agentRuntime->pairingRequests().isEmpty());
}

// An answer is done only once the store has it on disk: until then the sheet stays, submitting,
// its buttons disabled, while the event loop runs on; an answer whose sync fails says so as one
// the store refused does, and the sheet stays.
TEST_F(PairingApprovalViewTest, AnAnswerEndsTheSheetOnlyOnceItIsOnDisk)
{
    struct Case {
        const char* name;
        bool approve;
        bool syncFails;
        const char* message;
        // The same status is expected whether the sync works or fails, because the commit comes
        // before the sync and is not undone by its failure.
        AgentPairingStatus stored;
    };
    const Case cases[] = {
        {"approve", true, false, nullptr, AgentPairingStatus::approved},
        {"approve, sync failed", true, true, "agent.connection.approvalStoreFailed", AgentPairingStatus::approved},
        {"reject", false, false, nullptr, AgentPairingStatus::rejected},
        {"reject, sync failed", false, true, "agent.connection.rejectFailed", AgentPairingStatus::rejected},
    };
    const std::unique_ptr<AppEnvironment> live = root.live();
    // Declared after the environment whose store it holds up, so it is destroyed first.
    HeldStoreSyncs syncs(*live->modelContainer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentPairingRequest asked = request;
        // Gives each case a request of its own: "reject, sync failed" becomes "on-disk-reject-sync
        // failed". The space stays, as the id is not used as a file name here.
        asked.id = QStringLiteral("on-disk-") + QString::fromLatin1(c.name).replace(QLatin1String(", "), QLatin1String("-"));
        asked.deviceSigningPublicKey = asked.id;
        live->agentPersistence->savePairingRequest(asked);
        PairingApprovalView sheet(*live->agentRuntime, asked);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        // The code is typed for a rejection too. With all six digits in place Approve would be
        // enabled, so finding it disabled below can only come from the submitting state.
        for (int i = 0; i < PairingApprovalView::digitCount; ++i)
            QTest::keyClicks(sheet.digitField(i), request.shortCode.mid(i, 1));

        // The outcome and the hold are set before the click, because the click is what starts the
        // sync.
        syncs.fail(c.syncFails);
        syncs.hold();
        testsupport::click(c.approve ? sheet.approveButton() : sheet.rejectButton());
        // Confirms that the sync was asked for and is being held. Only then do the checks that
        // follow look at the time between the commit and the disk.
        ASSERT_TRUE(syncs.reached());
        EXPECT_EQ(live->agentPersistence->pairingRequest(asked.id)->status, c.stored) << "stored, not yet on disk";
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_TRUE(sheet.isSubmitting());
        EXPECT_FALSE(sheet.approveButton()->isEnabled());
        EXPECT_FALSE(sheet.rejectButton()->isEnabled());

        syncs.letGo();
        // Either change ends the wait: a failed answer clears submitting and leaves the sheet
        // open, while a successful one closes it with submitting still set.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet.isSubmitting() || !sheet.isVisible(); }));
        EXPECT_EQ(sheet.isVisible(), c.syncFails);
        if (!c.syncFails)
            continue;
        EXPECT_EQ(sheet.errorMessage(), localizedString(QString::fromLatin1(c.message)));
        EXPECT_TRUE(sheet.holdsAnswer()) << "the request no longer waits, but the sheet is not done";

        QPushButton* again = c.approve ? sheet.approveButton() : sheet.rejectButton();
        ASSERT_TRUE(again->isEnabled());
        // An approval pressed again stores nothing new, and the store answers a sync asked with no
        // commit since the last one with that one's outcome: only a rejection is tried again here.
        if (c.approve)
            continue;
        // The same press again, the disk working: the answer is stored and synced again, and the
        // sheet ends.
        syncs.fail(false);
        testsupport::click(again);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet.isVisible(); }));
        EXPECT_EQ(live->agentPersistence->pairingRequest(asked.id)->status, c.stored);
    }
}

TEST_F(PairingApprovalViewTest, ApprovingAnExpiredRequestShowsTheUnavailableText)
{
    auto sheet = openSheet();
    // The request lasts 300 seconds, so 301 puts the clock just past its end. The sheet was opened
    // while the request was still valid, so the expiry has to be noticed when the answer is given.
    root.clock.advance(301);
    // The right code is typed, so the message cannot be due to a wrong one.
    QTest::keyClicks(sheet->digitField(0), QStringLiteral("4"));
    for (const QChar digit : QStringLiteral("82913"))
        QTest::keyClicks(QApplication::focusWidget(), QString(digit));
    testsupport::click(sheet->approveButton());
    EXPECT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.approvalUnavailable")));
    EXPECT_TRUE(sheet->isVisible());
}

// A store that cannot read the request fails the approval as the store's failure, never as a
// request that is gone; the sheet stays, and once the store reads again the same code approves.
TEST_F(PairingApprovalViewTest, ApprovingWhileTheStoreCannotReadTheRequestSaysTheStoreFailed)
{
    auto sheet = openSheet();
    // Starts at the first field by name and lets the sheet's own focus moves place the other five
    // digits, so it needs the sheet's window to be active.
    const auto typeCode = [&] {
        QTest::keyClicks(sheet->digitField(0), QStringLiteral("4"));
        for (const QChar digit : QStringLiteral("82913"))
            QTest::keyClicks(QApplication::focusWidget(), QString(digit));
    };
    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentPairingRequestRecord")});
    typeCode();
    testsupport::click(sheet->approveButton());
    EXPECT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.approvalStoreFailed")));
    EXPECT_TRUE(sheet->isVisible());

    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    // The failed approval emptied the fields, so the whole code has to be typed again before
    // Approve can be pressed.
    typeCode();
    testsupport::click(sheet->approveButton());
    EXPECT_EQ(storedStatus(), QStringLiteral("approved"));
}

// An answer the store refuses leaves the sheet open, saying what failed, with its request as it
// was: on a request as last read from a damaged table (a store file whose table's root page was
// overwritten after the request was read) and on a store that refuses the write. A refused
// Reject keeps what was typed; a refused Approve empties the fields as any failed approval does.
// Once the store takes the write, the same answer is saved and closes the sheet.
TEST_F(PairingApprovalViewTest, AnAnswerTheStoreRefusesLeavesTheSheetOpenSayingWhatFailed)
{
    struct Case {
        const char* name;
        bool approve;
        StoreRefusal refusal;
        const char* message;
    };
    const Case cases[] = {
        {"reject, table damaged", false, StoreRefusal::damagedTable, "agent.connection.rejectFailed"},
        {"reject, write refused", false, StoreRefusal::refusedWrite, "agent.connection.rejectFailed"},
        {"approve, table damaged", true, StoreRefusal::damagedTable, "agent.connection.approvalStoreFailed"},
        {"approve, write refused", true, StoreRefusal::refusedWrite, "agent.connection.approvalStoreFailed"},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentPairingRequest asked = request;
        // Commas and spaces both become hyphens, because the id also names the damaged store's
        // file: "reject, table damaged" gives "refused-reject-table-damaged".
        asked.id = QStringLiteral("refused-") + QString::fromLatin1(c.name).replace(QLatin1String(", "), QLatin1String("-")).replace(QLatin1Char(' '), QLatin1Char('-'));
        asked.deviceSigningPublicKey = asked.id;
        // Owns the runtime over the damaged store for this pass only. It is declared before the
        // sheet, which uses that runtime, so the sheet is destroyed first.
        std::unique_ptr<AgentRuntime> damaged;
        AgentRuntime* runtime = environment->agentRuntime.get();
        if (c.refusal == StoreRefusal::damagedTable) {
            damaged = runtimeOverDamagedStore(folder.filePath(asked.id + QStringLiteral(".sqlite")), "AgentPairingRequestRecord",
                                              root, {}, {asked});
            ASSERT_TRUE(damaged);
            // What a read before the damage gave.
            damaged->setPairingRequests({asked});
            runtime = damaged.get();
        } else {
            // Saved before writes are refused, or there would be no stored request to answer.
            environment->agentPersistence->savePairingRequest(asked);
            testsupport::setRecordsUnwritable(*environment->modelContainer, {QStringLiteral("AgentPairingRequestRecord")});
        }
        runtime->refreshLists();
        // Only the damaged table makes the list unreadable. With refused writes the refresh still
        // reads, so the two kinds of failure are told apart before the sheet opens.
        ASSERT_EQ(runtime->pairingRequestsUnreadable(), c.refusal == StoreRefusal::damagedTable);
        PairingApprovalView sheet(*runtime, asked);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        // Approve needs all six digits to be enabled, while Reject needs none. Two digits are
        // enough to show that a refused rejection leaves them alone.
        const QString typed = c.approve ? request.shortCode : QStringLiteral("48");
        for (int i = 0; i < typed.size(); ++i)
            QTest::keyClicks(sheet.digitField(i), typed.mid(i, 1));
        const auto answer = [&] { testsupport::click(c.approve ? sheet.approveButton() : sheet.rejectButton()); };

        answer();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.errorMessage(), localizedString(QString::fromLatin1(c.message)));
        EXPECT_TRUE(testsupport::findByName<QLabel>(&sheet, QStringLiteral("pairing.error"))->isVisible());
        EXPECT_FALSE(sheet.isSubmitting());
        EXPECT_TRUE(sheet.rejectButton()->isEnabled());
        // Past the end of the text mid() gives an empty string, so after a refused rejection
        // fields 0 and 1 must hold 4 and 8 and the other four nothing.
        for (int i = 0; i < PairingApprovalView::digitCount; ++i)
            EXPECT_EQ(sheet.digitField(i)->text(), c.approve ? QString() : typed.mid(i, 1)) << i;
        // The runtime's list still holds it waiting.
        const QList<AgentPairingRequest>& listed = runtime->pairingRequests();
        // The count must be exactly one: a refused answer may neither drop the request from the
        // list nor add it twice.
        EXPECT_EQ(std::count_if(listed.cbegin(), listed.cend(),
                                [&](const AgentPairingRequest& shown) {
                                    return shown.id == asked.id && shown.status == AgentPairingStatus::pending;
                                }),
                  1);
        // The damaged file is not repaired, so only the refused write can be tried again.
        if (c.refusal == StoreRefusal::damagedTable)
            continue;

        EXPECT_EQ(environment->agentPersistence->pairingRequest(asked.id)->status, AgentPairingStatus::pending);
        // Besides letting the second answer through, this lets the next case save its own request
        // in the same store.
        testsupport::setRecordsUnwritable(*environment->modelContainer, {});
        if (c.approve) {
            for (int i = 0; i < typed.size(); ++i)
                QTest::keyClicks(sheet.digitField(i), typed.mid(i, 1));
        }
        answer();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(environment->agentPersistence->pairingRequest(asked.id)->status,
                  c.approve ? AgentPairingStatus::approved : AgentPairingStatus::rejected);
    }
}

// A rejection overwrites whatever status is stored, so an approved request ends up rejected. When
// nothing is stored there is nothing to change, and the sheet closes all the same.
TEST_F(PairingApprovalViewTest, RejectStoresTheRejectionWhateverTheStatusAndClosesEvenForAMissingRequest)
{
    struct Case {
        const char* name;
        std::optional<AgentPairingStatus> statusBefore; // none: the request is not in the store
    };
    const Case cases[] = {
        {"pending", AgentPairingStatus::pending},
        {"already approved", AgentPairingStatus::approved},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        // The fixture's own request stays pending in the store throughout, so the last check looks
        // for this copy's id and does not expect an empty list.
        AgentPairingRequest shown = request;
        shown.id = QStringLiteral("reject-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        shown.deviceSigningPublicKey = shown.id;
        if (c.statusBefore) {
            shown.status = *c.statusBefore;
            environment->agentPersistence->savePairingRequest(shown);
        }
        // The sheet is built from the value and not from the store, which is how it can show a
        // request that was never saved.
        PairingApprovalView sheet(*environment->agentRuntime, shown);
        sheet.show();
        testsupport::click(sheet.rejectButton());
        EXPECT_FALSE(sheet.isVisible()) << c.name;
        const std::optional<AgentPairingRequest> stored = environment->agentPersistence->pairingRequest(shown.id);
        // Presence must be as it was before the click: for the missing request this proves that
        // rejecting does not create a record.
        EXPECT_EQ(stored.has_value(), c.statusBefore.has_value()) << c.name;
        if (stored) {
            EXPECT_EQ(stored->status, AgentPairingStatus::rejected) << c.name;
        }
        // The runtime's list holds what the store now holds as pending: not this request.
        for (const AgentPairingRequest& pending : environment->agentRuntime->pairingRequests())
            EXPECT_NE(pending.id, shown.id) << c.name;
    }
}

} // namespace
