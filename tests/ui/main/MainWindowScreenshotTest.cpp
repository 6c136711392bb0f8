#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "core/text/Localisation.h"
#include "ui/MainWindow.h"
#include "ui/main/BusyOverlay.h"
#include "ui/pairing/PairingApprovalView.h"
#include "ui/screens/connection/ConnectionDeviceRow.h"
#include "ui/screens/connection/ConnectionPairingRequestCard.h"
#include "ui/screens/connection/ConnectionView.h"

#include "support/CleanPreferencesTest.h"
#include "support/HeldStoreSyncs.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace {

class MainWindowScreenshotTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        request.id = QStringLiteral("screenshot-request");
        request.deviceName = QStringLiteral("Pixel 9 Pro");
        request.platform = QStringLiteral("android");
        request.appVersion = QStringLiteral("2.3.1");
        request.deviceSigningPublicKey = QStringLiteral("screenshot-signing");
        request.shortCode = QStringLiteral("482913");
        request.createdAt = root.clock.now();
        request.expiresAt = request.createdAt.addSecs(300);
        environment->agentPersistence->savePairingRequest(request);
    }

    // The window showing each section, at the default size, where nothing may scroll sideways,
    // and at the window's minimum size; named the prefix and the section.
    template <typename Sections>
    void sectionScreenshots(const QString& prefix, const Sections& sections)
    {
        testsupport::ScreenshotOptions options;
        options.size = QSize(1080, 720);
        options.minimumSize = true;
        for (const AppSection section : sections) {
            const QString name = prefix + rawValue(section);
            EXPECT_EQ(testsupport::takeScreenshots(name,
                                                   [&]() -> std::unique_ptr<QWidget> {
                                                       AppPreferences::shared().setSelectedSection(section);
                                                       return std::make_unique<MainWindow>(*environment);
                                                   },
                                                   options),
                      QStringList())
                << qPrintable(name);
        }
    }

    // Stores a paired phone beside the waiting request, and reads both lists into the runtime.
    void pairPhoneAndReadTheLists()
    {
        const QDateTime paired(QDate(2030, 3, 5), QTime(9, 30), Qt::UTC);
        environment->agentPersistence->saveDevice(AgentDevice{QStringLiteral("paired"), QStringLiteral("iPhone 15"),
                                                              QStringLiteral("ios"), QStringLiteral("sign"), QStringLiteral("agree"),
                                                              AgentDeviceStatus::active, paired, paired, QStringLiteral("hash")});
        environment->agentRuntime->refreshLists();
    }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    AgentPairingRequest request;
};

TEST_F(MainWindowScreenshotTest, TheWindowTheOverlayAndTheSheetInBothLanguages)
{
    struct Shot {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> build;
    };
    // The sheet after an approval that failed, its message shown.
    const auto failedApproval = [&]() -> std::unique_ptr<QWidget> {
        auto sheet = std::make_unique<PairingApprovalView>(*environment->agentRuntime, request);
        for (int i = 0; i < PairingApprovalView::digitCount; ++i)
            QTest::keyClicks(sheet->digitField(i), QStringLiteral("0"));
        sheet->approve();
        EXPECT_TRUE(sheet->errorMessage());
        return sheet;
    };
    const Shot shots[] = {
        {"mainwindow.sidebar", [&]() -> std::unique_ptr<QWidget> { return std::make_unique<MainWindow>(*environment); }},
        {"mainwindow.busy",
         [&]() -> std::unique_ptr<QWidget> {
             auto window = std::make_unique<MainWindow>(*environment);
             window->busyOverlay()->setLabel(localizedString(QStringLiteral("Scanning Projects")));
             return window;
         }},
        {"pairing.sheet",
         [&]() -> std::unique_ptr<QWidget> {
             return std::make_unique<PairingApprovalView>(*environment->agentRuntime, request);
         }},
        {"pairing.sheet-error", failedApproval},
    };
    for (const Shot& shot : shots)
        EXPECT_EQ(testsupport::takeScreenshots(QString::fromLatin1(shot.name), shot.build), QStringList()) << shot.name;

    // The requests cannot be read: the sheet says so, and an approval then fails too, so both
    // messages show at once.
    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentPairingRequestRecord")});
    environment->agentRuntime->refreshLists();
    ASSERT_TRUE(environment->agentRuntime->pairingRequestsUnreadable());
    EXPECT_TRUE(static_cast<PairingApprovalView*>(failedApproval().get())->saysRequestsUnreadable());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("pairing.sheet-requests-unreadable"), failedApproval), QStringList());
    // A rejection the store could not make: the sheet stays, saying so under that notice.
    const auto refusedRejection = [&]() -> std::unique_ptr<QWidget> {
        auto sheet = std::make_unique<PairingApprovalView>(*environment->agentRuntime, request);
        QTest::keyClicks(sheet->digitField(0), QStringLiteral("4"));
        sheet->rejectRequest();
        EXPECT_EQ(sheet->errorMessage(), localizedString(QStringLiteral("agent.connection.rejectFailed")));
        return sheet;
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("pairing.sheet-reject-refused"), refusedRejection), QStringList());
    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    environment->agentRuntime->stop();
}

// The sheet while its approval is written to disk: stored, not yet synced, both buttons
// disabled.
TEST_F(MainWindowScreenshotTest, TheSheetWhileItsApprovalIsWrittenToDisk)
{
    const std::unique_ptr<AppEnvironment> live = root.live();
    HeldStoreSyncs syncs(*live->modelContainer);
    syncs.hold();
    int built = 0;
    const auto submitting = [&]() -> std::unique_ptr<QWidget> {
        AgentPairingRequest asked = request;
        asked.id = QStringLiteral("submitting-%1").arg(++built);
        asked.deviceSigningPublicKey = asked.id;
        live->agentPersistence->savePairingRequest(asked);
        auto sheet = std::make_unique<PairingApprovalView>(*live->agentRuntime, asked);
        for (int i = 0; i < PairingApprovalView::digitCount; ++i)
            QTest::keyClicks(sheet->digitField(i), request.shortCode.mid(i, 1));
        sheet->approve();
        EXPECT_TRUE(sheet->isSubmitting());
        return sheet;
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("pairing.sheet-submitting"), submitting), QStringList());
}

// The connection and overview sections while the devices and the pairing requests cannot be
// read, the devices after one was read, the requests never: at the default and the minimum size.
TEST_F(MainWindowScreenshotTest, TheSectionsThatShowTheListsWhenTheyCannotBeRead)
{
    pairPhoneAndReadTheLists();
    testsupport::setRecordsUnreadable(*environment->modelContainer,
                                      {QStringLiteral("AgentDeviceRecord"), QStringLiteral("AgentPairingRequestRecord")});
    environment->agentRuntime->start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }, 20000));
    sectionScreenshots(QStringLiteral("mainwindow.lists-unreadable."), std::array{AppSection::connection, AppSection::overview});
    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    environment->agentRuntime->stop();
}

// The connection section after a Revoke and a Reject the store refused, each said on its row
// and card: at the default and the minimum size.
TEST_F(MainWindowScreenshotTest, TheConnectionSectionAfterPressesTheStoreRefused)
{
    pairPhoneAndReadTheLists();
    testsupport::ScreenshotOptions options;
    options.size = QSize(1080, 720);
    options.minimumSize = true;
    const auto build = [&]() -> std::unique_ptr<QWidget> {
        AppPreferences::shared().setSelectedSection(AppSection::connection);
        auto window = std::make_unique<MainWindow>(*environment);
        auto* view = window->findChild<ConnectionView*>();
        EXPECT_NE(view, nullptr);
        if (!view || view->deviceRows().isEmpty() || view->requestCards().isEmpty()) {
            ADD_FAILURE() << "no row or card to press";
            return window;
        }
        testsupport::setRecordsUnwritable(*environment->modelContainer,
                                          {QStringLiteral("AgentDeviceRecord"), QStringLiteral("AgentPairingRequestRecord")});
        view->revoke(view->deviceRows()[0]->device());
        view->reject(view->requestCards()[0]->request());
        testsupport::setRecordsUnwritable(*environment->modelContainer, {});
        return window;
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("mainwindow.press-refused.connection"), build, options), QStringList());
    environment->agentRuntime->stop();
}

// Every section as a person meets it in the window: at the default size, where nothing may
// scroll sideways, and at the window's minimum size.
TEST_F(MainWindowScreenshotTest, EverySectionAtTheDefaultAndTheMinimumWindowSize)
{
    sectionScreenshots(QStringLiteral("mainwindow.section."), allCases<AppSection>());
    environment->agentRuntime->stop();
}

} // namespace
