/*
 * Tests the screenshot helper itself: it renders small sample windows, some with one deliberate
 * fault, and checks the problems that takeScreenshots() reports. Each case supplies a function
 * that fills a layout, and screenshotSample() wraps it in a window of 320 by 140 pixels. A case
 * without a fault must report nothing and leave a PNG for English and one for Simplified Chinese.
 * A faulty case must report at least one problem, and every problem must match its pattern. A
 * second test renders the languages in separate processes.
 */
#include "core/text/Localisation.h"
#include "ui/look/ButtonStyle.h"
#include "ui/widgets/SegmentedPicker.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using ScreenshotHelperTest = CleanPreferencesTest;

// A fixed-size window holding what `fill` puts into its layout.
std::unique_ptr<QWidget> screenshotSample(const std::function<void(QWidget&, QVBoxLayout&)>& fill)
{
    // The layout belongs to the window, and widgets put into it become the window's children, so
    // the returned pointer owns the whole sample.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    fill(*window, *layout);
    // The fixed size holds whatever the content asks for, so content that is too large gets
    // squeezed instead of growing the window.
    window->setFixedSize(320, 140);
    return window;
}

// An icon-only button whose icon is a disc of `side` pixels in one colour, in a 16-pixel slot.
QToolButton* screenshotIconButton(const QColor& color, int side)
{
    QPixmap disc(side, side);
    disc.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the icon; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(disc.rect());
    }
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // QIcon does not enlarge a pixmap beyond its own size, so a disc of 6 pixels stays 6 pixels
    // wide in this 16-pixel slot.
    button->setIconSize(QSize(16, 16));
    button->setIcon(QIcon(disc));
    // The button has no text, so the fault patterns below know it by this tool tip: (icon only,
    // "Add").
    button->setToolTip(QStringLiteral("Add"));
    return button;
}

// An unchecked check box, an empty text field, a picker, a spin box and a plain push button,
// drawn in `style` when one is given (the application's otherwise).
void screenshotEmptyControls(QVBoxLayout& layout, QStyle* style)
{
    auto* row = new QHBoxLayout;
    auto* check = new QCheckBox(QStringLiteral("A"));
    auto* field = new QLineEdit;
    auto* picker = new QComboBox;
    picker->addItem(QStringLiteral("B"));
    auto* spin = new QSpinBox;
    auto* button = new QPushButton(QStringLiteral("C"));
    button->setAutoDefault(false);
    for (QWidget* control : std::initializer_list<QWidget*>{check, field, picker, spin, button}) {
        // setStyle() does not take ownership, so a given style must outlive the controls.
        if (style)
            control->setStyle(style);
        row->addWidget(control);
    }
    layout.addLayout(row);
}

TEST_F(ScreenshotHelperTest, TheLayoutCheckFailsCrampedAndOverlappingWidgetsAndUntranslatedKeys)
{
    struct Case {
        const char* name;
        std::function<void(QWidget&, QVBoxLayout&)> fill;
        const char* fault; // a pattern every fault found matches; empty: the rendering passes
    };
    // A pattern may match anywhere in a problem unless ^ or $ ties it down. The optional group
    // after the language admits a scheme and a scale, so "helper.narrow-label.en:" and
    // "helper.narrow-label.en.dark.2x:" both fit the same pattern.
    const Case cases[] = {
        {"fitting",
         [](QWidget&, QVBoxLayout& layout) {
             layout.addWidget(new QLabel(localizedString(QStringLiteral("Workspace"))));
             layout.addWidget(new QPushButton(localizedString(QStringLiteral("Reload Workspace"))));
         },
         ""},
        {"narrow-label",
         [](QWidget&, QVBoxLayout& layout) {
             auto* label = new QLabel(localizedString(QStringLiteral("Unable to Load Workspace")));
             label->setFixedWidth(40);
             layout.addWidget(label);
         },
         R"(^helper\.narrow-label\.(en|zh-Hans)(\.(light|dark)\.[12]x)?: QLabel ".+" needs \d+x\d+ px, has 40x)"},
        {"deliberately-elided",
         [](QWidget&, QVBoxLayout& layout) {
             auto* label = new QLabel(localizedString(QStringLiteral("Unable to Load Workspace")));
             // The label is as narrow as the one in the case above; this property alone makes the
             // check accept it.
             label->setProperty("elidesText", true);
             label->setFixedWidth(40);
             layout.addWidget(label);
         },
         ""},
        {"short-wrapped-label",
         [](QWidget&, QVBoxLayout& layout) {
             auto* label = new QLabel(
                 localizedString(QStringLiteral("The local workspace could not be opened. Try again to recover.")));
             label->setWordWrap(true);
             // With word wrap the height needed depends on the width. At 120 pixels the text takes
             // more lines than 16 pixels can hold, so the fault reported is one of height.
             label->setFixedSize(120, 16);
             layout.addWidget(label);
         },
         R"(QLabel ".+" needs \d+ px of height, has 16$)"},
        {"narrow-button",
         [](QWidget&, QVBoxLayout& layout) {
             auto* button = new QPushButton(localizedString(QStringLiteral("Reload Workspace")));
             button->setFixedWidth(30);
             layout.addWidget(button);
         },
         R"(QPushButton ".+" needs \d+x\d+ px, has 30x)"},
        {"overlapping",
         [](QWidget& window, QVBoxLayout& layout) {
             // Both widgets go into cell (0, 0), so the grid lays one over the other.
             auto* grid = new QGridLayout;
             grid->addWidget(new QLabel(QStringLiteral("A"), &window), 0, 0);
             grid->addWidget(new QPushButton(QStringLiteral("B"), &window), 0, 0);
             layout.addLayout(grid);
         },
         R"(QLabel and QPushButton overlap in QWidget$)"},
        {"untranslated",
         [](QWidget&, QVBoxLayout& layout) {
             // The pattern admits only zh-Hans, so a report from the English rendering would fail
             // the test.
             layout.addWidget(new QLabel(localizedString(QStringLiteral("sample.untranslated"))));
         },
         R"(^helper\.untranslated\.zh-Hans(\.(light|dark)\.[12]x)?: no zh-Hans text for "sample\.untranslated"$)"},
        {"faint-symbol",
         [](QWidget& window, QVBoxLayout& layout) {
             // A symbol a shade off the window behind it, as a theme's dark grey on a dark window.
             layout.addWidget(screenshotIconButton(window.palette().color(QPalette::Window).darker(112), 16));
         },
         R"(QToolButton \(icon only, "Add"\)(: its symbol has a contrast of [12]\.\d+:1 against the button| draws no symbol)$)"},
        {"small-symbol",
         [](QWidget& window, QVBoxLayout& layout) {
             // The colour is that of ordinary window text, so the size is what is at fault: 6
             // pixels in a slot of 16.
             layout.addWidget(screenshotIconButton(window.palette().color(QPalette::WindowText), 6));
         },
         R"(QToolButton \(icon only, "Add"\): its symbol is \d+ px in a \d+ px slot$)"},
        {"edged-controls",
         [](QWidget&, QVBoxLayout& layout) { screenshotEmptyControls(layout, nullptr); },
         ""},
        {"faint-edges",
         [](QWidget&, QVBoxLayout& layout) {
             // Fusion's own outlines: in a dark scheme the window a shade darker, in a light one
             // a pale grey on a paler window.
             static QStyle* const fusion = QStyleFactory::create(QStringLiteral("Fusion"));
             // The style is created on first use and never deleted, so it outlives the controls of
             // each window built here.
             screenshotEmptyControls(layout, fusion);
         },
         R"(^helper\.faint-edges\.(en|zh-Hans)(\.(light|dark)\.[12]x)?: (QCheckBox|QLineEdit|QComboBox|QSpinBox|QPushButton): its edge has a contrast of [12]\.\d+:1 against the window$)"},
        {"segmented-picker",
         [](QWidget&, QVBoxLayout& layout) {
             layout.addWidget(new SegmentedPicker(QStringLiteral("Scheme"),
                                                  {{QStringLiteral("a"), QStringLiteral("A")},
                                                   {QStringLiteral("b"), QStringLiteral("B")},
                                                   {QStringLiteral("c"), QStringLiteral("C")}},
                                                  QStringLiteral("b")));
         },
         ""},
        {"destructive-label",
         [](QWidget&, QVBoxLayout& layout) {
             // The counterpart of the faint label below: the same caption in the destructive style
             // must pass the contrast check.
             auto* button = new QPushButton(QStringLiteral("Reject"));
             applyDestructiveStyle(*button);
             layout.addWidget(button);
         },
         ""},
        {"faint-label",
         [](QWidget&, QVBoxLayout& layout) {
             // A label a shade off the button behind it.
             auto* button = new QPushButton(QStringLiteral("Reject"));
             QPalette colours = button->palette();
             // lighter(130) multiplies the colour's brightness by 1.3, so a grey of 100 becomes
             // about 130, too close to the button to read well.
             colours.setColor(QPalette::ButtonText, colours.color(QPalette::Button).lighter(130));
             button->setPalette(colours);
             layout.addWidget(button);
         },
         R"(QPushButton "Reject": its label has a contrast of [1-4]\.\d+:1 against the button$)"},
        {"sideways",
         [](QWidget& window, QVBoxLayout& layout) {
             auto* area = new QScrollArea(&window);
             auto* wide = new QWidget;
             // A minimum width of 900 pixels cannot fit a window of 320, so the area has to scroll
             // sideways.
             wide->setMinimumSize(900, 40);
             area->setWidget(wide);
             layout.addWidget(area);
         },
         R"(QScrollArea scrolls sideways by \d+ px$)"},
    };
    for (const Case& c : cases) {
        // The name is also the start of the file names: "helper.fitting" gives
        // helper.fitting.en.png and helper.fitting.zh-Hans.png, which are read back below.
        const QString name = QStringLiteral("helper.") + QLatin1String(c.name);
        const QStringList problems = testsupport::takeScreenshots(name, [&] { return screenshotSample(c.fill); });
        if (*c.fault == '\0') {
            EXPECT_EQ(problems, QStringList()) << c.name;
            for (const char* language : {"en", "zh-Hans"}) {
                const QImage image(QDir(testsupport::screenshotFolder())
                                       .filePath(QStringLiteral("%1.%2.png").arg(name, QLatin1String(language))));
                // A PNG that is missing or unreadable loads as an image of size 0x0, so it fails
                // here too.
                EXPECT_EQ(image.size(), QSize(320, 140)) << c.name << ' ' << language;
            }
        } else {
            // Both checks are needed: an empty list would pass the loop below without a single
            // comparison, and a list that is merely not empty could hold an unrelated fault.
            EXPECT_FALSE(problems.isEmpty()) << c.name;
            for (const QString& problem : problems)
                EXPECT_TRUE(problem.contains(QRegularExpression(QString::fromUtf8(c.fault))))
                    << c.name << ": " << qPrintable(problem);
        }
    }
}

TEST_F(ScreenshotHelperTest, EachLanguageCanRenderInAProcessOfItsOwn)
{
    const QStringList problems = testsupport::takeScreenshots(
        QStringLiteral("helper.per-process"),
        [] {
            return screenshotSample([](QWidget&, QVBoxLayout& layout) {
                layout.addWidget(new QLabel(localizedString(QStringLiteral("Workspace"))));
            });
        },
        testsupport::ScreenshotProcess::perLanguage);
    EXPECT_EQ(problems, QStringList());
    // A child process runs this same test body. It stops here, because the loop below needs the
    // files of both languages and a child answers only for its own.
    if (testsupport::isScreenshotChild())
        return;
    for (const char* language : {"en", "zh-Hans"}) {
        const QString path = QDir(testsupport::screenshotFolder())
                                 .filePath(QStringLiteral("helper.per-process.%1.png").arg(QLatin1String(language)));
        EXPECT_EQ(QImage(path).size(), QSize(320, 140)) << language;
    }
}

} // namespace
