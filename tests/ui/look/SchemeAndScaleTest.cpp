#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "ui/MainWindow.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"
#include "ui/look/TextColorRole.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SidebarRow.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/SegmentedPicker.h"
#include "ui/widgets/SymbolLabel.h"
#include "ui/workspace/WorkspaceView.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"
#include "../workspace/WorkspaceViewTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A part of a shown window as a person sees it, at the window's pixel ratio.
QImage schemeGrab(const QWidget& widget)
{
    QWidget* window = widget.window();
    return window->grab(QRect(widget.mapTo(window, QPoint(0, 0)), widget.size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour of the drawn pixels in `drawn` that stand out most from `behind` (same size).
QColor schemeInk(const QImage& drawn, const QImage& behind)
{
    QColor ink;
    double best = 1.0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const double contrast = testsupport::contrastRatio(drawn.pixelColor(x, y), behind.pixelColor(x, y));
            if (contrast > best) {
                best = contrast;
                ink = drawn.pixelColor(x, y);
            }
        }
    }
    return ink;
}

// What the screen draws for an icon-only button: the ink of its symbol against the button.
std::pair<QColor, QColor> schemeSymbolAndBackground(QAbstractButton& button)
{
    const QImage with = schemeGrab(button);
    const QIcon icon = button.icon();
    button.setIcon(QIcon());
    const QImage without = schemeGrab(button);
    button.setIcon(icon);
    const QRect ink = testsupport::differingArea(with, without);
    const QPoint inside = ink.isEmpty() ? QPoint(0, 0) : ink.center();
    return {schemeInk(with, without), without.pixelColor(inside)};
}

using SchemeSwitchTest = workspaceviewtesting::WorkspaceViewFixture;

// The scheme changes while the windows are open: the workspace toolbar's symbols, the Settings
// window's chosen segment and a secondary label take the new scheme's colours, on the real
// widgets, without anything rebuilt.
TEST_F(SchemeSwitchTest, ToolbarSymbolsCheckedSegmentsAndSecondaryTextFollowALiveSwitch)
{
    AppPreferences::shared().setAppearance(AppearancePreference::light);
    const std::unique_ptr<WorkspaceView> workspace = showScreen();
    SettingsView settings(nullptr);
    settings.resize(620, 640);
    ASSERT_TRUE(testsupport::showAndWait(&settings));

    for (const AppearancePreference appearance : {AppearancePreference::dark, AppearancePreference::light}) {
        AppPreferences::shared().setAppearance(appearance);
        QCoreApplication::sendPostedEvents();
        const QPalette palette = QApplication::palette();
        const bool dark = appearance == AppearancePreference::dark;
        ASSERT_EQ(isDarkPalette(palette), dark);
        const char* scheme = dark ? "dark" : "light";

        for (QToolButton* button : {workspace->addButton(), workspace->scanButton()}) {
            const auto [symbol, background] = schemeSymbolAndBackground(*button);
            EXPECT_GE(testsupport::contrastRatio(symbol, background), 4.5) << scheme << ' ' << symbol.name().toStdString()
                                                                           << " on " << background.name().toStdString();
            // The symbol is drawn in the text colour, lighter than its background in the dark.
            EXPECT_EQ(symbol.lightness() > background.lightness(), dark) << scheme;
        }

        SegmentedPicker* picker = settings.colorSchemePicker();
        ASSERT_NE(picker, nullptr);
        QAbstractButton* chosen = picker->segment(QString::fromLatin1(scheme));
        QAbstractButton* other = picker->segment(QStringLiteral("system"));
        ASSERT_TRUE(chosen && other && chosen->isChecked() && !other->isChecked());
        const QImage chosenImage = schemeGrab(*chosen);
        const QColor chosenFill = chosenImage.pixelColor(chosenImage.width() / 2, 3);
        const QColor otherFill = schemeGrab(*other).pixelColor(chosenImage.width() / 2, 3);
        EXPECT_LE(testsupport::channelDifference(chosenFill, appColor(ColorRole::accentFill, palette)), 1) << scheme;
        EXPECT_GE(testsupport::contrastRatio(chosenFill, otherFill), 1.8) << scheme;
        QImage filled = chosenImage;
        filled.fill(chosenFill);
        // Its label reads as text on it.
        EXPECT_GE(testsupport::contrastRatio(schemeInk(chosenImage, filled), chosenFill), 4.5) << scheme;

        QLabel* secondary = nullptr;
        for (QLabel* label : settings.findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty() && textColorRole(*label) == ColorRole::secondary) {
                secondary = label;
                break;
            }
        }
        ASSERT_NE(secondary, nullptr);
        EXPECT_EQ(secondary->palette().color(QPalette::WindowText), appColor(ColorRole::secondary, palette)) << scheme;
        const QImage text = schemeGrab(*secondary);
        QImage window = text;
        window.fill(palette.color(QPalette::Window));
        const QColor ink = schemeInk(text, window);
        EXPECT_GE(testsupport::contrastRatio(ink, palette.color(QPalette::Window)), 3.0) << scheme;
        EXPECT_EQ(ink.lightness() > palette.color(QPalette::Window).lightness(), dark) << scheme;
    }
}

// The smallest rectangle of pixels that differ from the image's corner pixel.
QRect schemeInkArea(const QImage& image)
{
    QImage plain = image;
    plain.fill(image.pixelColor(0, 0));
    return testsupport::differingArea(image, plain);
}

// At pixel ratio 2 a symbol fills the rectangle it is given at twice the pixels, centred: drawn
// straight on an image, by a symbol label and by a button's style.
TEST(SymbolScale, ATintedSymbolAtRatioTwoFillsItsSlotCentred)
{
    QImage canvas(QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2.0);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        AppIcons::icon(QStringLiteral("folder.fill"), ColorRole::accent).paint(&painter, QRect(8, 8, 16, 16));
    }
    const QRect painted = schemeInkArea(canvas);
    EXPECT_GE(painted.width(), 26) << painted.width();
    EXPECT_LE(painted.width(), 32);
    EXPECT_NEAR(QRectF(painted).center().x(), 32.0, 2.0);
    EXPECT_NEAR(QRectF(painted).center().y(), 32.0, 3.0);

    QScreen* doubled = testsupport::doubleRatioScreen();
    if (!doubled)
        GTEST_SKIP() << "no screen at ratio 2";
    QWidget window;
    testsupport::placeOnScreen(window, doubled);
    window.setFixedSize(120, 60);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), ColorRole::green, 20, &window);
    label->setFixedSize(40, 40);
    auto* button = new QToolButton(&window);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(40, 40);
    setButtonSymbol(*button, QStringLiteral("checkmark.circle.fill"));
    layout->addWidget(label);
    layout->addWidget(button);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), 2.0);
    for (QWidget* slot : {static_cast<QWidget*>(label), static_cast<QWidget*>(button)}) {
        const QImage image = schemeGrab(*slot);
        ASSERT_EQ(image.size(), QSize(80, 80));
        const QRect drawn = schemeInkArea(image);
        // 20 points at ratio 2: some 40 pixels (the drawing leaves a pixel or two of margin).
        EXPECT_GE(drawn.width(), 34) << slot->metaObject()->className();
        EXPECT_LE(drawn.width(), 41) << slot->metaObject()->className();
        EXPECT_NEAR(QRectF(drawn).center().x(), 40.0, 2.0) << slot->metaObject()->className();
        EXPECT_NEAR(QRectF(drawn).center().y(), 40.0, 2.0) << slot->metaObject()->className();
    }
}

// A selected row's text as the window draws it: the pixel of the text that stands out most
// from the selection under it (the same place drawn without the text), and that selection.
struct SchemeSelectedText {
    QColor ink;
    QColor selection;
};

std::optional<SchemeSelectedText> schemeSelectedText(QWidget& window, const QRect& row, const std::function<void(bool)>& showText)
{
    const QImage with = window.grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    showText(false);
    const QImage without = window.grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    showText(true);
    const QRect ink = testsupport::differingArea(with, without);
    if (ink.isEmpty())
        return std::nullopt;
    SchemeSelectedText strongest{with.pixelColor(ink.topLeft()), without.pixelColor(ink.topLeft())};
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x) {
            if (testsupport::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y))
                > testsupport::contrastRatio(strongest.ink, strongest.selection))
                strongest = {with.pixelColor(x, y), without.pixelColor(x, y)};
        }
    }
    return strongest;
}

class SelectionContrastTest : public CleanPreferencesTest {
protected:
    void TearDown() override { environment->agentRuntime->stop(); }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

// The text of a selected row stands 4.5:1 against the selection behind it, measured from the
// pixels the main window draws, in the light and the dark scheme, at ratio 1 and 2: the
// sidebar's row of the shown section and the chosen row of the Environment list. The text's
// strongest pixel must be the row's text colour within rounding, so the verdict is about the
// colours and not about how a machine smooths the edges of glyphs.
TEST_F(SelectionContrastTest, TextOnTheSelectionReadsAt4Point5To1InBothSchemesAtBothRatios)
{
    AppPreferences::shared().setLanguage(AppLanguage::english);
    AppPreferences::shared().setSelectedSection(AppSection::environment);
    QList<QScreen*> screens{nullptr};
    if (QScreen* doubled = testsupport::doubleRatioScreen())
        screens.append(doubled);
    else
        ADD_FAILURE() << "no screen at ratio 2";
    for (const AppearancePreference scheme : {AppearancePreference::light, AppearancePreference::dark}) {
        AppPreferences::shared().setAppearance(scheme);
        for (QScreen* screen : std::as_const(screens)) {
            SCOPED_TRACE(rawValue(scheme).toStdString() + (screen ? " at ratio 2" : " at ratio 1"));
            MainWindow window(*environment);
            if (screen)
                testsupport::placeOnScreen(window, screen);
            ASSERT_TRUE(testsupport::showAndWait(&window));
            ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), screen ? 2.0 : 1.0);
            const QColor text = window.palette().color(QPalette::HighlightedText);

            SidebarRow* section = window.sidebar()->row(AppSection::environment);
            ASSERT_TRUE(section->isChecked());
            const QString title = section->text();
            auto* screenShown = qobject_cast<EnvironmentScreen*>(window.currentScreen());
            ASSERT_NE(screenShown, nullptr);
            QListWidget* list = screenShown->targetList();
            QListWidgetItem* chosen = list->currentItem();
            ASSERT_TRUE(chosen && chosen->isSelected());
            const QString target = chosen->text();
            struct Row {
                const char* name;
                QRect area;
                std::function<void(bool)> showText;
            };
            const Row rows[] = {
                {"sidebar row", QRect(section->mapTo(&window, QPoint(0, 0)), section->size()),
                 [&](bool shown) { section->setText(shown ? title : QString()); }},
                {"environment list row",
                 QRect(list->viewport()->mapTo(&window, list->visualItemRect(chosen).topLeft()), list->visualItemRect(chosen).size()),
                 [&](bool shown) { chosen->setText(shown ? target : QString()); }},
            };
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                const std::optional<SchemeSelectedText> drawn = schemeSelectedText(window, row.area, row.showText);
                ASSERT_TRUE(drawn);
                EXPECT_LE(testsupport::channelDifference(drawn->ink, text), 1)
                    << drawn->ink.name().toStdString() << " drawn for " << text.name().toStdString();
                EXPECT_GE(testsupport::contrastRatio(drawn->ink, drawn->selection), 4.5)
                    << drawn->ink.name().toStdString() << " on " << drawn->selection.name().toStdString();
            }
        }
    }
}

} // namespace
