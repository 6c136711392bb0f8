/*
 * Checks that text containing markup appears as its literal characters in labels, tooltips, elided
 * labels and list items. Each sample goes through all four, and tooltips are read back through a
 * helper that treats them as rich text when Qt would. A last pair of checks covers joining parts
 * with dots.
 */
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"

#include "support/TestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What a tooltip shows of its text, read as the tooltip reads it.
QString plainTextShownByToolTip(const QString& toolTip)
{
    // Qt makes the same guess to choose between plain and rich display, so an escaped tooltip is
    // turned back into characters here and a plain one is returned untouched.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST(PlainText, MarkupFromOutsideShowsAsItsCharacters)
{
    for (const QString& text : {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>"),
                                QStringLiteral("a & b <i>\nline two")}) {
        QLabel* label = plainLabel(text);
        // The label comes without a parent, so the test has to delete it.
        const std::unique_ptr<QLabel> owned(label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
        // Drawn as markup, "<b>x</b>" would take the width of one letter.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(text.section('\n', 0, 0)));

        QWidget widget;
        setPlainToolTip(widget, text);
        EXPECT_EQ(plainTextShownByToolTip(widget.toolTip()), text)
            << qPrintable(widget.toolTip());

        ElidedLabel elided(text, Qt::ElideMiddle);
        // Wide enough that nothing is elided and the whole text can be compared.
        elided.resize(2000, 20);
        EXPECT_EQ(elided.textFormat(), Qt::PlainText);
        EXPECT_EQ(elided.shownText(), text);
        EXPECT_EQ(plainTextShownByToolTip(elided.toolTip()), text);

        QListWidget list;
        list.addItem(plainListItem(text));
        EXPECT_EQ(list.item(0)->text(), text);
        EXPECT_EQ(plainTextShownByToolTip(list.item(0)->toolTip()), text);
    }
    // The empty middle part is left out together with its dot.
    EXPECT_EQ(joinedWithDots({QStringLiteral("APK"), QString(), QStringLiteral("1.5 MB")}), QStringLiteral("APK · 1.5 MB"));
    EXPECT_EQ(joinedWithDots({}), QString());
}

} // namespace
