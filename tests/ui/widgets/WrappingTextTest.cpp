/*
 * Checks a text widget that breaks even inside a single long word, reports the height its lines
 * need, and shows markup literally. One test lets a layout size it in a narrow window; the other
 * compares a selectable and a fixed instance and copies through the keyboard.
 */
#include "ui/widgets/WrappingText.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(WrappingText, BreaksInsideAWordWiderThanItsLineAndAsksForEveryLine)
{
    const QString word = QStringLiteral("NorthwindTradersCustomerStorefrontAndWarehouseBackOfficeTools.xcodeproj");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new WrappingText(word, true, &window);
    layout->addWidget(text);
    // The stretch takes up the spare height, so the text gets the height it asks for and is not
    // pulled taller.
    layout->addStretch(1);
    window.setFixedWidth(160);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    const int lineHeight = text->fontMetrics().lineSpacing();
    EXPECT_LE(text->width(), 160);
    // Several lines at this width, one when there is room for the whole word.
    EXPECT_GE(text->height(), 3 * lineHeight - 2);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_LT(text->heightForWidth(text->sizeHint().width() + 4), 2 * lineHeight);
    // A minimum as wide as the word would keep a layout from narrowing the text to this window.
    EXPECT_LT(text->minimumSizeHint().width(), 160);
}

TEST(WrappingText, ShowsMarkupAsTextCopiesItWholeAndStaysOutOfTheTabOrder)
{
    const QString markup = QStringLiteral("<b>x</b> <img src=\"/etc/passwd\">");
    WrappingText selectable(markup, true);
    WrappingText fixed(markup, false);
    EXPECT_EQ(selectable.text(), markup);
    EXPECT_EQ(selectable.document()->toPlainText(), markup);
    EXPECT_TRUE(selectable.isSelectable());
    EXPECT_FALSE(fixed.isSelectable());
    // A click gives it the focus that the copy keys need, while Tab passes it by.
    EXPECT_EQ(selectable.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(fixed.focusPolicy(), Qt::NoFocus);

    selectable.resize(400, selectable.heightForWidth(400));
    ASSERT_TRUE(testsupport::showAndWait(&selectable));
    // Emptied first, so that text left from earlier cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    testsupport::pressKey(&selectable, Qt::Key_A, Qt::ControlModifier);
    testsupport::pressKey(&selectable, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), markup);
}

} // namespace
