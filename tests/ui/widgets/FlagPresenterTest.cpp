/*
 * Tests a presenter that ties a boolean flag to a dialog: a true flag opens the dialog, and the
 * end of the dialog writes false back. The presenter knows the flag only through a change signal,
 * a getter and a setter, and gets its dialogs from a factory. The table ends the dialog in several
 * ways, with dismissing allowed or not, and then raises the flag again.
 */
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/FlagPresenter.h"
#include "ui/widgets/SheetDialog.h"

#include "support/ObservableFlag.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QCloseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Members are destroyed in reverse order, so the presenter goes first, while the flag and window
// its callbacks use still exist.
struct FlagPresenterBench {
    QWidget window;
    ObservableFlag model;
    bool dismissable = true;
    std::unique_ptr<FlagPresenter> presenter;

    // Call it after the flag has its starting value, because a flag already true at binding is a
    // case of its own. The dismissable member is read when a dialog is made, not here.
    void bind()
    {
        presenter = std::make_unique<FlagPresenter>(
            &model, &ObservableFlag::valueChanged, [this] { return model.value(); },
            [this](bool value) { model.setValue(value); },
            [this]() -> QDialog* {
                auto* alert = new AlertDialog(QStringLiteral("Title"), QStringLiteral("Message"), &window);
                alert->setDismissable(dismissable);
                return alert;
            },
            &window);
    }
};

TEST(FlagPresenter, OpensOnTrueAndWritesFalseWhenItsDialogEndsByAnyMeans)
{
    struct Case {
        const char* name;
        // When true, the flag's change signal has passed before the presenter connects, so the
        // presenter must read the value itself to open the dialog.
        bool trueBeforeBinding;
        bool dismissable;
        std::function<void(AlertDialog&)> close;
        bool closes;
    };
    const Case cases[] = {
        {"OK button", false, true, [](AlertDialog& d) { testsupport::click(d.okButton()); }, true},
        {"already true, OK button", true, true, [](AlertDialog& d) { testsupport::click(d.okButton()); }, true},
        {"Escape", false, true, [](AlertDialog& d) { testsupport::pressKey(&d, Qt::Key_Escape); }, true},
        {"close button", false, true, [](AlertDialog& d) { d.close(); }, true},
        {"Escape, not dismissable", false, false, [](AlertDialog& d) { testsupport::pressKey(&d, Qt::Key_Escape); },
         false},
        {"close button, not dismissable", true, false, [](AlertDialog& d) { d.close(); }, false},
        {"OK button, not dismissable", false, false, [](AlertDialog& d) { testsupport::click(d.okButton()); }, true},
    };
    for (const Case& c : cases) {
        FlagPresenterBench bench;
        bench.window.show();
        bench.dismissable = c.dismissable;
        bench.model.setValue(c.trueBeforeBinding);
        bench.bind();
        if (!c.trueBeforeBinding) {
            EXPECT_EQ(bench.presenter->dialog(), nullptr) << c.name;
            bench.model.setValue(true);
        }
        auto* alert = qobject_cast<AlertDialog*>(bench.presenter->dialog());
        ASSERT_NE(alert, nullptr) << c.name;
        ASSERT_TRUE(testsupport::waitUntil([&] { return alert->isVisible(); })) << c.name;
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal) << c.name;
        EXPECT_TRUE(bench.window.isVisible());

        c.close(*alert);
        // Delivers what the close may have posted before the outcome is read.
        QCoreApplication::processEvents();
        // With Escape on a sheet that cannot be dismissed, closes is false: the flag must still be
        // true and the dialog still there.
        EXPECT_EQ(bench.model.value(), !c.closes) << c.name;
        EXPECT_EQ(bench.presenter->dialog() == nullptr, c.closes) << c.name;
        if (!c.closes) {
            EXPECT_TRUE(alert->isVisible()) << c.name;
            // The model lowering its flag ends even a sheet that cannot be dismissed.
            bench.model.setValue(false);
            EXPECT_FALSE(alert->isVisible()) << c.name;
        }
        // A second raise opens a fresh dialog.
        bench.model.setValue(true);
        EXPECT_NE(bench.presenter->dialog(), nullptr) << c.name;
    }
}

} // namespace
