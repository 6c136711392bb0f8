/*
 * Takes the one-line and two-line eliding labels through widths too narrow and wide enough for
 * their text, and compares what is shown with the full text. A label is shown once and then
 * resized in place, so the later checks prove that the elision is worked out again from the full
 * text, not from the already shortened one. Copies are read back from the application's clipboard.
 */
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/TwoLineElidedLabel.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

const QString elidedLabelPath = QStringLiteral("/home/someone/projects/ostrel/app/src/main/java/Example.kt");

TEST(ElidedLabel, ElidesWhereAskedReElidesOnResizeAndCopiesTheWholeText)
{
    struct Case {
        Qt::TextElideMode mode;
        bool keepsStart;
        bool keepsEnd;
    };
    // Eliding in the middle keeps both "/home" and ".kt"; eliding on the right keeps "/home" and
    // loses ".kt".
    const Case cases[] = {{Qt::ElideMiddle, true, true}, {Qt::ElideRight, true, false}};
    for (const Case& c : cases) {
        ElidedLabel label(elidedLabelPath, c.mode);
        label.resize(120, 24);
        label.show();
        const QString narrow = label.shownText();
        EXPECT_TRUE(narrow.contains(QChar(0x2026))) << qPrintable(narrow);
        EXPECT_LE(label.fontMetrics().horizontalAdvance(narrow), 120);
        EXPECT_EQ(narrow.startsWith(QStringLiteral("/home")), c.keepsStart) << qPrintable(narrow);
        EXPECT_EQ(narrow.endsWith(QStringLiteral(".kt")), c.keepsEnd) << qPrintable(narrow);

        label.resize(label.sizeHint().width() + 10, 24);
        EXPECT_EQ(label.shownText(), elidedLabelPath);
        label.resize(60, 24);
        EXPECT_LT(label.shownText().size(), narrow.size());

        // Cleared first, so that the path copied by the previous case cannot pass for this one's
        // copy.
        QGuiApplication::clipboard()->clear();
        testsupport::pressKey(&label, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), elidedLabelPath);
        EXPECT_EQ(label.fullText(), elidedLabelPath);
        EXPECT_TRUE(label.property("elidesText").toBool());
    }
}

TEST(ElidedLabel, TheTwoLineVariantWrapsOnceThenElides)
{
    const QString sentence = QStringLiteral("Build and upload the release variant of the Android application to the internal "
                                            "testing track every night");
    TwoLineElidedLabel label(sentence, Qt::ElideRight);
    // As tall as two lines where the text takes two, as one where it fits on one.
    ASSERT_TRUE(label.hasHeightForWidth());
    EXPECT_EQ(label.heightForWidth(160), 2 * label.fontMetrics().lineSpacing());
    EXPECT_EQ(label.heightForWidth(5000), label.fontMetrics().lineSpacing());
    label.resize(160, label.heightForWidth(160));
    label.show();
    const QStringList lines = label.shownText().split('\n');
    ASSERT_EQ(lines.size(), 2) << qPrintable(label.shownText());
    // The sentence holds no ellipsis, so a first line that is a plain prefix of it shows that only
    // the second line was cut.
    EXPECT_TRUE(sentence.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    for (const QString& line : lines)
        EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 160) << qPrintable(line);
    EXPECT_GE(label.height(), 2 * label.fontMetrics().lineSpacing());

    // Only the width grows. The label stays two lines high, yet the sentence must come back
    // without the line break.
    label.resize(5000, label.height());
    EXPECT_EQ(label.shownText(), sentence);
    label.copyFullText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sentence);
}

} // namespace
