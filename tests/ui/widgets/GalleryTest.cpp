/*
 * Builds the shared widgets in fixed states, works some of them by clicks and keys, and then takes
 * screenshots of all of them in a light and a dark appearance. Each builder hands its widget to
 * the caller as a unique_ptr, and the widget owns its children, so the same builders serve both
 * halves. The screenshot helper is given a way to build a widget, not a finished one, and returns
 * a list of problems that must be empty.
 */
#include "core/text/Localisation.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppLook.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/widgets/SheetDialog.h"
#include "ui/widgets/TwoLineElidedLabel.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using GalleryTest = CleanPreferencesTest;

// The button's callback keeps the pointer and adds one to the count at each call, so the integer
// must outlive the panel.
std::unique_ptr<QWidget> galleryEmptyState(int* pressed)
{
    auto panel = std::make_unique<EmptyStatePanel>(QStringLiteral("shippingbox"),
                                                   localizedString(QStringLiteral("agent.artifacts.noArtifacts")),
                                                   localizedString(QStringLiteral("agent.artifacts.description")));
    panel->setButton(localizedString(QStringLiteral("agent.artifacts.reload")), [pressed] { ++*pressed; });
    panel->resize(520, 320);
    return panel;
}

std::unique_ptr<QWidget> galleryBusyIndicator()
{
    auto host = std::make_unique<QWidget>();
    // The host owns its layout and, through it, the indicator, so the raw pointers made here need
    // no owner of their own.
    auto* layout = new QVBoxLayout(host.get());
    layout->addWidget(new BusyIndicator(localizedString(QStringLiteral("Loading…"))));
    host->resize(360, 60);
    return host;
}

std::unique_ptr<QWidget> galleryElidedLabels()
{
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->addWidget(new ElidedLabel(QStringLiteral("/home/someone/projects/ostrel/app/src/main/java/Example.kt"),
                                      Qt::ElideMiddle));
    layout->addWidget(new ElidedLabel(localizedString(QStringLiteral(
                                          "The local Codex session store could not be read. Open Codex once, then reload the workspace.")),
                                      Qt::ElideRight));
    // Two messages joined by a space give the two-line label more text to wrap and cut than either
    // would alone.
    layout->addWidget(new TwoLineElidedLabel(
        localizedString(QStringLiteral("The local workspace could not be opened. Try again to recover."))
            + QLatin1Char(' ') + localizedString(QStringLiteral("agent.artifacts.description")),
        Qt::ElideRight));
    // Fixed, not just resized, so that nothing can widen the host until the long texts fit and the
    // elision disappears.
    host->setFixedWidth(260);
    return host;
}

std::unique_ptr<QWidget> galleryAlert()
{
    return std::make_unique<AlertDialog>(
        localizedString(QStringLiteral("Codex Sessions Unavailable")),
        localizedString(QStringLiteral("The local Codex session store could not be read. Open Codex once, then reload the workspace.")));
}

std::unique_ptr<QWidget> gallerySheet()
{
    auto sheet = std::make_unique<SheetDialog>();
    // Keeps Escape from ending the sheet, which the test checks after typing. Cancel is wired to
    // closeSheet() and Done to accept().
    sheet->setDismissable(false);
    sheet->setObjectName(QStringLiteral("gallery.sheet"));
    auto* title = new QLabel(localizedString(QStringLiteral("Workspace")));
    title->setFont(appFont(FontRole::title3, semibold(title->font())));
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("gallery.sheet.field"));
    auto* cancel = new QPushButton(localizedString(QStringLiteral("Cancel")));
    auto* done = new QPushButton(localizedString(QStringLiteral("Done")));
    done->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, sheet.get(), &SheetDialog::closeSheet);
    QObject::connect(done, &QPushButton::clicked, sheet.get(), &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(sheet.get());
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addLayout(buttons);
    // The width is chosen and the height is what the layout asks for, so this comes after every
    // row has been added.
    sheet->resize(420, sheet->sizeHint().height());
    return sheet;
}

std::unique_ptr<QWidget> galleryChooser()
{
    FileDialogFolderChooser chooser;
    // Without a parent the dialog is a top-level window that no other widget owns. It is found
    // through the application's window list, and a unique_ptr can take it without a second owner
    // deleting it. The callback ignores the answer, as only the look of the dialog matters here.
    chooser.choose(nullptr,
                   {false, true, false, true, localizedString(QStringLiteral("Choose")),
                    localizedString(QStringLiteral("Select an existing directory to authorize as a workspace.")),
                    localizedString(QStringLiteral("Choose")), QDir::homePath()},
                   [](std::optional<QString>) {});
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->objectName() == QLatin1String("folderChooser")) {
            // The screenshot owns it from here, and shows it again on the screen it is put on: a
            // window moved while shown onto a screen of twice the pixels keeps its pixel size
            // and is drawn at half its size.
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            // At the size it opens at.
            dialog->hide();
            return std::unique_ptr<QWidget>(dialog);
        }
    }
    // Reached when no chooser is among the open windows. The screenshot callback tests for null
    // before it applies an appearance.
    return nullptr;
}

TEST_F(GalleryTest, SharedWidgetsWorkByClicksAndKeysAndFitInBothLanguagesLightAndDark)
{
    // Clicks and keys first, on the widgets the screenshots show.
    int pressed = 0;
    const std::unique_ptr<QWidget> panel = galleryEmptyState(&pressed);
    ASSERT_TRUE(testsupport::showAndWait(panel.get()));
    // The builders return plain QWidget pointers. The static cast holds because galleryEmptyState
    // makes an EmptyStatePanel, and must change if that builder does.
    testsupport::click(static_cast<EmptyStatePanel*>(panel.get())->button());
    EXPECT_EQ(pressed, 1);

    const std::unique_ptr<QWidget> sheet = gallerySheet();
    ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
    auto* field = testsupport::findByName<QLineEdit>(sheet.get(), QStringLiteral("gallery.sheet.field"));
    ASSERT_NE(field, nullptr);
    testsupport::typeText(field, QStringLiteral("typed"));
    // The paste goes in where typing left the cursor, at the end, and the ampersand has to arrive
    // as an ordinary character.
    testsupport::paste(field, QStringLiteral(" & pasted"));
    EXPECT_EQ(field->text(), QStringLiteral("typed & pasted"));
    testsupport::pressKey(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    const std::unique_ptr<QWidget> alert = galleryAlert();
    ASSERT_TRUE(testsupport::showAndWait(alert.get()));
    testsupport::click(static_cast<AlertDialog*>(alert.get())->okButton());
    EXPECT_FALSE(alert->isVisible());

    struct Entry {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> build;
    };
    // The empty state needs a counter even when nobody presses its button. It is declared before
    // the table, whose first entry captures it by reference.
    int ignored = 0;
    const Entry entries[] = {
        {"empty-state", [&] { return galleryEmptyState(&ignored); }},
        {"busy-indicator", galleryBusyIndicator},
        {"elided-labels", galleryElidedLabels},
        {"alert", galleryAlert},
        {"sheet", gallerySheet},
        {"chooser", galleryChooser},
    };
    for (const Entry& entry : entries) {
        // Six entries in two appearances make twelve calls, each under its own name, built from
        // the entry's name and the appearance's raw value.
        for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
            const QString name = QStringLiteral("gallery.%1.%2").arg(QLatin1String(entry.name), rawValue(appearance));
            const QStringList problems = testsupport::takeScreenshots(name, [&] {
                // Built inside the callback, so that each run gives a fresh widget whose texts are
                // looked up in the language in force at that moment. The appearance is applied
                // afterwards, when the children exist.
                std::unique_ptr<QWidget> widget = entry.build();
                if (widget)
                    applyAppearance(*widget, appearance);
                return widget;
            });
            EXPECT_EQ(problems, QStringList()) << qPrintable(name);
        }
    }
}

} // namespace
