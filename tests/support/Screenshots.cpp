/*
 * Renders a window in several variants and returns every layout, contrast and translation problem
 * it finds as a line of text, so an empty list means the checks passed. takeScreenshots walks the
 * languages and renders each in this process or in a child process that runs the same test again.
 * Each variant builds its own widget, shows it, runs the checks over its widget tree and may save
 * a picture. Sizes are judged from size hints, while contrast is judged from grabs of the shown
 * window, in part by taking an icon or text away for a moment and comparing. Language and
 * appearance are shared preferences, so they are set before a widget is built and put back at the
 * end.
 */
#include "support/Screenshots.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppLook.h"
#include "ui/look/AppStyle.h"
#include "ui/widgets/SegmentedPicker.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtMath>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProcess>
#include <QRegion>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Hands the language to a child process. A process that has it set renders only that language, and
// does so itself, which keeps a child from starting further children.
const char* const screenshotLanguageVariable = "OSTREL_SCREENSHOT_LANGUAGE";

// Names a widget in a problem line by its class and, when it has one, its object name in quotes,
// such as QLabel "title".
QString screenshotDescribe(const QWidget& widget)
{
    const QString name = widget.objectName().isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(widget.objectName());
    return QString::fromLatin1(widget.metaObject()->className()) + name;
}

// The text a button draws: its mnemonic marker removed.
QString screenshotButtonText(const QAbstractButton& button)
{
    // Removes an ampersand only when no other follows it: "&Save" becomes "Save", and "Save &&
    // Close" becomes "Save & Close", since the first of the pair stays and the second goes.
    QString text = button.text();
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// Reports a label whose text does not fit the space its layout gave it. A label that sets the
// elidesText property shortens its text on purpose, so it is left out.
void screenshotCheckLabel(const QLabel& label, QStringList& problems)
{
    if (label.property("elidesText").toBool() || label.text().isEmpty())
        return;
    const QString where = screenshotDescribe(label) + QStringLiteral(" \"") + label.text() + QLatin1Char('"');
    // A wrapped label trades width for height, so its size hint says little; what counts is the
    // height its text takes at the width it really has.
    if (label.wordWrap()) {
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height())
            problems << QStringLiteral("%1 needs %2 px of height, has %3").arg(where).arg(needed).arg(label.height());
        return;
    }
    // Without wrapping the text needs its full hint in both directions.
    const QSize needed = label.sizeHint();
    if (needed.width() > label.width() || needed.height() > label.height()) {
        problems << QStringLiteral("%1 needs %2x%3 px, has %4x%5")
                        .arg(where)
                        .arg(needed.width())
                        .arg(needed.height())
                        .arg(label.width())
                        .arg(label.height());
    }
}

// Reports a button too small for what it draws. A button with neither text nor icon has nothing to
// cut off.
void screenshotCheckButton(const QAbstractButton& button, QStringList& problems)
{
    const QString text = screenshotButtonText(button);
    if (text.isEmpty() && button.icon().isNull())
        return;
    // The size hint stands for buttons such as check boxes and tool buttons with text; the two
    // branches below replace it where it asks for more than the content needs.
    QSize needed = button.sizeHint();
    // An icon-only button needs room for its icon, whatever padding its style would like.
    if (text.isEmpty())
        needed = button.iconSize();
    // A push button's size hint has a floor wider than many short texts need; what must fit is
    // the text, the icon and the style's margins.
    else if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        const QStyle* style = push->style();
        int width = push->fontMetrics().horizontalAdvance(text);
        if (!push->icon().isNull())
            width += push->iconSize().width() + (text.isEmpty() ? 0 : 4);
        // A 40 px text with a 16 px icon needs 40 + 16 + 4 = 60 px, plus the style's margin and
        // frame on both sides.
        width += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push)
            + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, push);
        needed.setWidth(width);
        needed.setHeight(push->fontMetrics().height());
    }
    if (needed.width() > button.width() || needed.height() > button.height()) {
        problems << QStringLiteral("%1 \"%2\" needs %3x%4 px, has %5x%6")
                        .arg(screenshotDescribe(button), text)
                        .arg(needed.width())
                        .arg(needed.height())
                        .arg(button.width())
                        .arg(button.height());
    }
}


// An icon-only button: no text, or a tool button that shows only its icon.
bool screenshotIsIconOnly(const QAbstractButton& button)
{
    if (button.icon().isNull())
        return false;
    // A tool button may carry a text it does not draw, so its style is asked before its text.
    if (const auto* tool = qobject_cast<const QToolButton*>(&button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return true;
    return screenshotButtonText(button).isEmpty();
}

// Compares the button drawn with and without its icon, inside its window (so the background is
// what a person sees behind it): the symbol must be there, stand out and fill its slot.
void screenshotCheckIconButton(const QAbstractButton& shown, QStringList& problems)
{
    // The constness is cast away only to swap the icon; the same icon is put back before the
    // checks below, so the caller's widget ends as it was.
    auto& button = const_cast<QAbstractButton&>(shown);
    QWidget* window = button.window();
    // Worked out once, in window coordinates, before the swap, so that both grabs cover the same
    // pixels and can be compared one by one.
    const QRect area(button.mapTo(window, QPoint(0, 0)), button.size());
    const QImage with = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QIcon icon = button.icon();
    {
        // Signals are blocked during the swap so that nothing connected to the button can react to
        // it.
        const QSignalBlocker quiet(&button);
        button.setIcon(QIcon());
    }
    const QImage without = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    {
        const QSignalBlocker quiet(&button);
        button.setIcon(icon);
    }
    const QString where = screenshotDescribe(button) + QStringLiteral(" (icon only, \"") + button.toolTip() + QStringLiteral("\")");
    // The pixels that change with the icon are the symbol; hover, frame and background are the
    // same in both grabs and drop out.
    const QRect ink = testsupport::differingArea(with, without);
    if (ink.isEmpty()) {
        problems << where + QStringLiteral(" draws no symbol");
        return;
    }
    // 1.0 is the ratio of two equal colours. The strongest pixel decides, because the softened
    // edge pixels of a clear symbol are always weaker than its core.
    double contrast = 1.0;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x)
            contrast = std::max(contrast, testsupport::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
    }
    // A disabled control may be faint, as its text is.
    if (contrast < 3.0 && button.isEnabled())
        problems << QStringLiteral("%1: its symbol has a contrast of %2:1 against the button").arg(where).arg(contrast, 0, 'f', 2);
    // The grab is in device pixels and the icon size in logical ones, so the slot is scaled: a 16
    // px icon at ratio 2 has a 32 px slot, and its symbol must then span at least 19.2 px.
    const qreal ratio = with.devicePixelRatio();
    const QSize slot = button.iconSize().boundedTo(button.size()) * ratio;
    // The longer side is measured, so that a narrow or flat symbol passes when it fills the slot
    // in one direction.
    const int drawn = std::max(ink.width(), ink.height());
    if (drawn < 0.6 * std::max(slot.width(), slot.height()))
        problems << QStringLiteral("%1: its symbol is %2 px in a %3 px slot").arg(where).arg(drawn).arg(slot.width());
    // Both centres are in device pixels of the grab. A 32 px slot allows the symbol to sit 8 px
    // off the centre on each axis.
    const QPointF offset = QRectF(ink).center() - QRectF(with.rect()).center();
    if (std::abs(offset.x()) > 0.25 * slot.width() || std::abs(offset.y()) > 0.25 * slot.height())
        problems << QStringLiteral("%1: its symbol sits %2,%3 px off the button's centre").arg(where).arg(offset.x()).arg(offset.y());
}

// A push button's label against the button behind it, compared drawn with and without its text
// inside its window: 4.5:1 as any text, also in a colour of its own (a destructive red).
void screenshotCheckButtonLabel(const QPushButton& shown, QStringList& problems)
{
    if (!shown.isEnabled() || screenshotButtonText(shown).isEmpty() || shown.width() <= 0 || shown.height() <= 0)
        return;
    // A button scrolled out of sight, or partly, shows no label to check.
    if (!QRegion(shown.rect()).subtracted(shown.visibleRegion()).isEmpty())
        return;
    auto& button = const_cast<QPushButton&>(shown);
    QWidget* window = button.window();
    const QRect area(button.mapTo(window, QPoint(0, 0)), button.size());
    const QImage with = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    // Kept with its mnemonic marker, unlike the text used in the messages, so that putting it back
    // also brings back the mnemonic.
    const QString text = button.text();
    {
        const QSignalBlocker quiet(&button);
        button.setText(QString());
    }
    const QImage without = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    {
        const QSignalBlocker quiet(&button);
        button.setText(text);
    }
    const QRect ink = testsupport::differingArea(with, without);
    // When the text changes no pixel clearly, the area is empty, the loops do not run and the
    // ratio stays 1.0, so an invisible label is reported too.
    double contrast = 1.0;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x)
            contrast = std::max(contrast, testsupport::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
    }
    if (contrast < 4.5)
        problems << QStringLiteral("%1 \"%2\": its label has a contrast of %3:1 against the button")
                        .arg(screenshotDescribe(button), screenshotButtonText(button))
                        .arg(contrast, 0, 'f', 2);
}

// The strongest contrast across one side of `box` (in the window's image `image`, whose
// pixel (0, 0) is `origin` in the box's coordinates), from just outside the box to a little
// inside it, against the background a little further out.
double screenshotEdgeContrast(const QImage& image, const QPoint& origin, const QRect& box, int side)
{
    const qreal ratio = image.devicePixelRatio();
    // Turns a point in the box's coordinates into a device pixel of the image. With origin (-4,
    // -4) and ratio 2, the point (0, 8) is pixel (8, 24). A point outside the image gives no
    // colour.
    const auto pixel = [&](QPointF logical) {
        const QPoint at(qFloor((logical.x() - origin.x()) * ratio), qFloor((logical.y() - origin.y()) * ratio));
        return image.rect().contains(at) ? std::optional(image.pixelColor(at)) : std::nullopt;
    };
    const QPointF centre = QRectF(box).center();
    // Outward from the side, then along the line across it.
    QPointF outward;
    QPointF edge;
    // Each side is probed on one line through its middle. QRect's right and bottom name the last
    // pixel inside, so 1 is added to reach the boundary: a box 20 px wide at x 0 has right() 19
    // and its edge at 20.
    switch (side) {
    case 0: outward = {-1, 0}; edge = {qreal(box.left()), centre.y()}; break;
    case 1: outward = {1, 0}; edge = {qreal(box.right()) + 1, centre.y()}; break;
    case 2: outward = {0, -1}; edge = {centre.x(), qreal(box.top())}; break;
    default: outward = {0, 1}; edge = {centre.x(), qreal(box.bottom()) + 1}; break;
    }
    const std::optional<QColor> background = pixel(edge + 2.5 * outward);
    // 21:1 is the highest contrast there is, so a side whose surroundings lie outside the image
    // never becomes the weakest one.
    if (!background)
        return 21.0;
    double strongest = 1.0;
    // Runs from 1 px outside the edge to 2.5 px inside it, in steps of half a device pixel so that
    // a hairline frame is not stepped over: 8 samples at ratio 1 and 15 at ratio 2.
    for (qreal step = -1.0; step <= 2.5; step += 0.5 / ratio) {
        if (const std::optional<QColor> colour = pixel(edge - step * outward))
            strongest = std::max(strongest, testsupport::contrastRatio(*colour, *background));
    }
    return strongest;
}

// In either scheme, the edge of an unchecked check box, an empty text field, a picker, a spin
// box, a plain push button or a segmented picker against what surrounds it: each side needs
// 3:1, or the control can hardly be told from the window (a filled control shows by what it
// holds, as a prominent button does by its fill and a flat one by its text alone).
void screenshotCheckControlEdge(const QWidget& control, QStringList& problems)
{
    if (!control.isEnabled())
        return;
    // The whole control is the box to check, except for a check box, where only the indicator has
    // an edge.
    QRect box = control.rect();
    if (const auto* check = qobject_cast<const QCheckBox*>(&control)) {
        if (check->checkState() != Qt::Unchecked)
            return;
        QStyleOptionButton option;
        // Gives the style the check box's own rectangle, state and font, from which it works out
        // where the indicator lies.
        option.initFrom(check);
        box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    } else if (const auto* field = qobject_cast<const QLineEdit*>(&control)) {
        // A spin box's or a picker's field has the frame of its box.
        if (!field->text().isEmpty() || !field->hasFrame() || qobject_cast<const QAbstractSpinBox*>(field->parentWidget())
            || qobject_cast<const QComboBox*>(field->parentWidget()))
            return;
    } else if (const auto* push = qobject_cast<const QPushButton*>(&control)) {
        if (push->isFlat() || push->isDefault() || push->property(AppStyle::prominentButtonProperty).toBool())
            return;
    } else if (!qobject_cast<const QComboBox*>(&control) && !qobject_cast<const QAbstractSpinBox*>(&control)
               && !qobject_cast<const SegmentedPicker*>(&control)) {
        // Other widgets, such as labels and tool buttons, are not expected to have a visible edge.
        return;
    }
    // A control scrolled out of sight, or partly, shows no edge to check.
    if (!QRegion(box).subtracted(control.visibleRegion()).isEmpty())
        return;
    QWidget* window = control.window();
    // The grab takes 4 px more on each side of the box, so the background samples 2.5 px outside
    // the edge fall within it.
    const QPoint origin = box.topLeft() - QPoint(4, 4);
    const QRect area(control.mapTo(window, origin), box.size() + QSize(8, 8));
    // One weak side is enough to fail, since the weakest of the four is returned.
    const double weakest = testsupport::edgeContrast(window->grab(area).toImage(), origin, box);
    if (weakest < 3.0)
        problems << QStringLiteral("%1: its edge has a contrast of %2:1 against the window")
                        .arg(screenshotDescribe(control))
                        .arg(weakest, 0, 'f', 2);
}

// Looks for the widget in the layout and in the layouts nested in it. An item that is no layout
// gives null for its layout, which ends the recursion.
bool screenshotLayoutHolds(const QLayout* layout, const QWidget* widget)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || screenshotLayoutHolds(item->layout(), widget))
            return true;
    }
    return false;
}

// Reports visible children that overlap. Only those placed by the parent's layout count, so a
// child positioned by hand, such as an overlay, may cover its siblings.
void screenshotCheckSiblings(const QWidget& parent, QStringList& problems)
{
    QList<const QWidget*> placed;
    for (const QObject* child : parent.children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible() && !widget->geometry().isEmpty()
            && screenshotLayoutHolds(parent.layout(), widget))
            placed << widget;
    }
    for (qsizetype i = 0; i < placed.size(); ++i) {
        // Starting after i compares each pair once and no widget with itself. Neighbours that only
        // touch do not intersect.
        for (qsizetype j = i + 1; j < placed.size(); ++j) {
            if (placed[i]->geometry().intersects(placed[j]->geometry())) {
                problems << QStringLiteral("%1 and %2 overlap in %3")
                                .arg(screenshotDescribe(*placed[i]), screenshotDescribe(*placed[j]),
                                     screenshotDescribe(parent));
            }
        }
    }
}

// The running test as "Suite.Name", the form the test filter takes; empty when no test is running.
QString screenshotCurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QStringLiteral("%1.%2").arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()))
                : QString();
}

// One combination of appearance, screen ratio and window size to render.
struct ScreenshotVariant {
    AppearancePreference appearance;
    bool doubleRatio;
    bool minimum;

    // The base variant is the one whose picture is saved by default, under a name without a
    // suffix.
    bool isBase() const { return appearance == AppearancePreference::light && !doubleRatio && !minimum; }
    QString suffix() const
    {
        // A dark window on the double ratio screen at its minimum size gets ".dark.2x.minimum".
        return QStringLiteral(".%1.%2%3")
            .arg(appearance == AppearancePreference::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                 doubleRatio ? QStringLiteral("2x") : QStringLiteral("1x"),
                 minimum ? QStringLiteral(".minimum") : QString());
    }
};

// By default only the base variant's picture is written; the other variants are still rendered and
// checked.
bool screenshotWritesAll()
{
    return qEnvironmentVariable("OSTREL_SCREENSHOTS") == QLatin1String("all");
}

// Renders and checks a single variant. Its label starts each problem line, so a failure tells
// which variant to look at.
QStringList screenshotRenderVariant(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                                    const QString& language, const testsupport::ScreenshotOptions& options,
                                    const ScreenshotVariant& variant)
{
    const QString label = name + QLatin1Char('.') + language + (variant.isBase() ? QString() : variant.suffix());
    // Set before the widget is built, so that colours or icons chosen during construction already
    // follow the appearance.
    AppPreferences::shared().setAppearance(variant.appearance);
    // Emptied first, so that the keys read further down were all missed by this variant.
    clearMissingStringKeys();
    std::unique_ptr<QWidget> widget = build();
    if (variant.doubleRatio)
        testsupport::placeOnScreen(*widget, testsupport::doubleRatioScreen());
    if (options.size.isValid())
        widget->resize(options.size);
    if (variant.minimum) {
        // A minimum size with a zero side counts as empty, so 300x0 falls back to the layout's
        // hint. This resize comes after the one from the options and wins over it.
        const QSize minimum = widget->minimumSize().isEmpty() ? widget->minimumSizeHint() : widget->minimumSize();
        widget->resize(minimum);
    }
    // The checks skip widgets that are not visible, so going on with an unshown window would find
    // nothing and look like a pass.
    if (!testsupport::showAndWait(widget.get()))
        return {label + QStringLiteral(": the window was never shown")};
    QStringList problems;
    QStringList found = testsupport::layoutProblems(*widget);
    // At its minimum size a window may scroll sideways, so that is only a problem at the normal
    // size.
    if (!variant.minimum)
        found << testsupport::horizontalScrollProblems(*widget);
    for (const QString& problem : found)
        problems << label + QStringLiteral(": ") + problem;
    // Read after the checks, so that texts looked up while showing and painting are included as
    // well.
    if (language == QLatin1String("zh-Hans")) {
        for (const MissingStringKey& missing : missingStringKeys()) {
            if (missing.language == language)
                problems << label + QStringLiteral(": no zh-Hans text for \"") + missing.key + QLatin1Char('"');
        }
    }
    if (variant.isBase() || screenshotWritesAll()) {
        const QPixmap pixmap = widget->grab();
        QDir().mkpath(testsupport::screenshotFolder());
        const QString path = QDir(testsupport::screenshotFolder())
                                 .filePath(name + QLatin1Char('.') + language + (variant.isBase() ? QString() : variant.suffix())
                                           + QStringLiteral(".png"));
        // The file is read back and its size compared, so a picture that was saved but cannot be
        // loaded is reported too.
        if (!pixmap.save(path, "PNG") || QImage(path).size() != pixmap.size())
            problems << label + QStringLiteral(": could not write ") + path;
    }
    widget->close();
    return problems;
}

// Starts with the widget itself and goes up its parents. The class is compared by name, which also
// matches classes derived from it.
bool screenshotInsideFileDialog(const QWidget& widget)
{
    for (const QWidget* parent = &widget; parent; parent = parent->parentWidget()) {
        if (parent->inherits("QFileDialog"))
            return true;
    }
    return false;
}

// Renders one language in up to 2 x 2 x 2 = 8 variants. Without a double ratio screen, or without
// the minimum size option, the number halves each time.
QStringList screenshotRender(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                             const QString& language, const testsupport::ScreenshotOptions& options)
{
    AppPreferences::shared().setLanguage(language == QLatin1String("zh-Hans") ? AppLanguage::simplifiedChinese
                                                                              : AppLanguage::english);
    QStringList problems;
    const bool doubleRatio = testsupport::doubleRatioScreen() != nullptr;
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        for (const bool ratio : {false, true}) {
            if (ratio && !doubleRatio)
                continue;
            for (const bool minimum : {false, true}) {
                if (minimum && !options.minimumSize)
                    continue;
                problems << screenshotRenderVariant(name, build, language, options, {appearance, ratio, minimum});
            }
        }
    }
    return problems;
}

// Runs this same test in a child process that renders only `language`; its failures are ours.
QStringList screenshotRenderInChild(const QString& name, const QString& language)
{
    const QString test = screenshotCurrentTestName();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(screenshotLanguageVariable), language);
    child.setProcessEnvironment(environment);
    // Merges the child's error output into its standard output, so that the failure message below
    // holds both in order.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Filters down to the one running test, and allows disabled tests so that a disabled test
    // started by hand also runs in the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
    const QString label = name + QLatin1Char('.') + language;
    if (!child.waitForStarted())
        return {label + QStringLiteral(": the rendering process did not start")};
    testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000);
    if (child.state() != QProcess::NotRunning) {
        // The child is killed and then waited for, so that no process is left behind when its
        // QProcess goes.
        child.kill();
        child.waitForFinished();
        return {label + QStringLiteral(": the rendering process did not end")};
    }
    // The child's exit code carries its test result. The exit status is asked first, because the
    // code means nothing after a crash; the output then explains the failure.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {label + QStringLiteral(": the rendering process failed:\n") + QString::fromUtf8(child.readAll())};
    return {};
}

} // namespace

namespace testsupport {

// Runs the checks over the root and all its descendants. It has to be called on a shown window,
// since hidden widgets are skipped.
QStringList layoutProblems(const QWidget& root)
{
    QStringList problems;
    // findChildren returns descendants only, so the root is put in by hand.
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        // A window of its own, such as a dialog with the root as parent, is not part of the root's
        // picture.
        if (!widget->isVisible() || (widget->isWindow() && widget != &root))
            continue;
        screenshotCheckControlEdge(*widget, problems);
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            screenshotCheckLabel(*label, problems);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            screenshotCheckButton(*button, problems);
            // An icon-only push button takes this branch and not the next, as it has no label to
            // compare. Buttons without a size are left out because there would be nothing to grab.
            if (screenshotIsIconOnly(*button) && button->width() > 0 && button->height() > 0)
                screenshotCheckIconButton(*button, problems);
            else if (const auto* push = qobject_cast<const QPushButton*>(button))
                screenshotCheckButtonLabel(*push, problems);
        }
        screenshotCheckSiblings(*widget, problems);
    }
    return problems;
}

// Returns the weakest of the four sides: three sides at 5:1 and one at 1.5:1 give 1.5.
double edgeContrast(const QImage& image, const QPoint& origin, const QRect& box)
{
    double weakest = 21.0;
    for (int side = 0; side < 4; ++side)
        weakest = std::min(weakest, screenshotEdgeContrast(image, origin, box, side));
    return weakest;
}

QString screenshotFolder()
{
    // The build folder has to be defined as a string literal, as it is joined with the rest when
    // compiled.
    return QStringLiteral(OSTREL_TEST_BUILD_DIR "/screenshots");
}

QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            const ScreenshotOptions& options)
{
    const QString onlyLanguage = qEnvironmentVariable(screenshotLanguageVariable);
    // Both preferences outlive this call, so they are remembered here and put back at the end for
    // the tests that follow.
    const AppLanguage language = AppPreferences::shared().language();
    const AppearancePreference appearance = AppPreferences::shared().appearance();
    QStringList problems;
    for (const QString& shown : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        if (!onlyLanguage.isEmpty() && shown != onlyLanguage)
            continue;
        // A file left by an earlier run must not pass for this one's.
        QFile::remove(QDir(screenshotFolder()).filePath(name + QLatin1Char('.') + shown + QStringLiteral(".png")));
        // The child comes through here as well, but with the language set, so it takes the other
        // branch and renders.
        if (options.process == ScreenshotProcess::perLanguage && onlyLanguage.isEmpty())
            problems << screenshotRenderInChild(name, shown);
        else
            problems << screenshotRender(name, build, shown, options);
    }
    AppPreferences::shared().setLanguage(language);
    AppPreferences::shared().setAppearance(appearance);
    return problems;
}

// Takes the default options and changes only the process choice.
QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            ScreenshotProcess process)
{
    ScreenshotOptions options;
    options.process = process;
    return takeScreenshots(name, build, options);
}

QStringList horizontalScrollProblems(const QWidget& root)
{
    QStringList problems;
    // The root may be a scroll area itself, which findChildren does not return, so it is added
    // below.
    QList<const QAbstractScrollArea*> areas = root.findChildren<const QAbstractScrollArea*>();
    if (const auto* own = qobject_cast<const QAbstractScrollArea*>(&root))
        areas.prepend(own);
    for (const QAbstractScrollArea* area : areas) {
        // A chooser's own lists scroll sideways by Qt's design when its columns or places are wide.
        if (!area->isVisible() || area->window() != root.window() || screenshotInsideFileDialog(*area))
            continue;
        const QScrollBar* bar = area->horizontalScrollBar();
        // A maximum above zero means the content is wider than the view by that many pixels. A bar
        // that is hidden is not reported.
        if (bar && bar->isVisible() && bar->maximum() > 0)
            problems << QStringLiteral("%1 scrolls sideways by %2 px").arg(screenshotDescribe(*area)).arg(bar->maximum());
    }
    return problems;
}

double contrastRatio(const QColor& first, const QColor& second)
{
    // The leading colons pick the global function; without them this one would call itself without
    // end.
    return ::contrastRatio(first, second);
}

// The largest difference in one channel, alpha included: (10, 20, 30) against (12, 20, 25) gives
// 5.
int channelDifference(const QColor& first, const QColor& second)
{
    const QRgb a = first.rgba();
    const QRgb b = second.rgba();
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Empty when the images match. Each channel may be off by 1, as colour conversions round; the
// first pixel beyond that is described, going row by row.
QString differenceBeyondRounding(const QImage& first, const QImage& second)
{
    if (first.size() != second.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(first.width())
            .arg(first.height())
            .arg(second.width())
            .arg(second.height());
    // One common format with 32 bits a pixel lets the rows be read as QRgb values, whatever
    // formats the images came in.
    const QImage a = first.convertToFormat(QImage::Format_ARGB32);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (channelDifference(QColor::fromRgba(left[x]), QColor::fromRgba(right[x])) > 1)
                return QStringLiteral("%1,%2: 0x%3 against 0x%4")
                    .arg(x)
                    .arg(y)
                    .arg(left[x], 8, 16, QLatin1Char('0'))
                    .arg(right[x], 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// The smallest rectangle around all pixels that clearly differ, in device pixels. Images of
// different sizes give an empty one, just as equal images do.
QRect differingArea(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return {};
    // Starts empty, and each differing pixel widens it: (3, 4) and (10, 6) give an 8x3 area at (3,
    // 4).
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int difference = std::max({std::abs(qRed(left[x]) - qRed(right[x])), std::abs(qGreen(left[x]) - qGreen(right[x])),
                                             std::abs(qBlue(left[x]) - qBlue(right[x]))});
            // Anti-aliased edges differ a little; the symbol itself differs clearly.
            if (difference > 24)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

// The first screen with a ratio of 2, or null when there is none, in which case the double ratio
// variants are left out.
QScreen* doubleRatioScreen()
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (qFuzzyCompare(screen->devicePixelRatio(), 2.0))
            return screen;
    }
    return nullptr;
}

void placeOnScreen(QWidget& window, QScreen* screen)
{
    if (!screen)
        return;
    window.setScreen(screen);
    // On a desktop shared by several screens the position decides where a window appears, so it is
    // also moved, 20 px in from the screen's corner.
    window.move(screen->geometry().topLeft() + QPoint(20, 20));
}

// Lets a test tell whether it runs in a process started to render one language.
bool isScreenshotChild()
{
    return qEnvironmentVariableIsSet(screenshotLanguageVariable);
}

} // namespace testsupport
