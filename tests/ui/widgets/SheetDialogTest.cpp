#include "ui/widgets/SheetDialog.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A sheet with a field, then a button.
SheetDialog* sheetDialogWithField(QWidget* window, const QString& name)
{
    auto* sheet = new SheetDialog(window);
    sheet->setObjectName(name);
    auto* layout = new QVBoxLayout(sheet);
    auto* field = new QLineEdit(sheet);
    field->setObjectName(name + QStringLiteral(".field"));
    auto* button = new QPushButton(QStringLiteral("Done"), sheet);
    layout->addWidget(field);
    layout->addWidget(button);
    return sheet;
}

// A sheet that opens while another sheet of the same window has the keyboard takes it: the
// person types into its first field without clicking it first.
TEST(SheetDialog, ASheetOpeningOverAnotherTakesTheKeyboardOnItsFirstField)
{
    QWidget window;
    window.resize(400, 300);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    SheetDialog* first = sheetDialogWithField(&window, QStringLiteral("first"));
    first->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == first; }));
    auto* firstField = first->findChild<QLineEdit*>(QStringLiteral("first.field"));
    EXPECT_EQ(QApplication::focusWidget(), firstField);

    SheetDialog* second = sheetDialogWithField(&window, QStringLiteral("second"));
    second->open();
    auto* secondField = second->findChild<QLineEdit*>(QStringLiteral("second.field"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QApplication::activeWindow() == second && QApplication::focusWidget() == secondField; }));
    // The focus given on opening shows its mark.
    EXPECT_TRUE(second->testAttribute(Qt::WA_KeyboardFocusChange));
    second->closeSheet();
    first->closeSheet();
}

} // namespace
