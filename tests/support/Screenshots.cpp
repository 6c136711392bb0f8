#include "support/Screenshots.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <gtest/gtest.h>

namespace {

const char* const screenshotLanguageVariable = "OSTREL_SCREENSHOT_LANGUAGE";

QString screenshotDescribe(const QWidget& widget)
{
    const QString name = widget.objectName().isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(widget.objectName());
    return QString::fromLatin1(widget.metaObject()->className()) + name;
}

// The text a button draws: its mnemonic marker removed.
QString screenshotButtonText(const QAbstractButton& button)
{
    QString text = button.text();
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

void screenshotCheckLabel(const QLabel& label, QStringList& problems)
{
    if (label.property("elidesText").toBool() || label.text().isEmpty())
        return;
    const QString where = screenshotDescribe(label) + QStringLiteral(" \"") + label.text() + QLatin1Char('"');
    if (label.wordWrap()) {
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height())
            problems << QStringLiteral("%1 needs %2 px of height, has %3").arg(where).arg(needed).arg(label.height());
        return;
    }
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

void screenshotCheckButton(const QAbstractButton& button, QStringList& problems)
{
    const QString text = screenshotButtonText(button);
    if (text.isEmpty() && button.icon().isNull())
        return;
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
        for (qsizetype j = i + 1; j < placed.size(); ++j) {
            if (placed[i]->geometry().intersects(placed[j]->geometry())) {
                problems << QStringLiteral("%1 and %2 overlap in %3")
                                .arg(screenshotDescribe(*placed[i]), screenshotDescribe(*placed[j]),
                                     screenshotDescribe(parent));
            }
        }
    }
}

QString screenshotCurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QStringLiteral("%1.%2").arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()))
                : QString();
}

QStringList screenshotRender(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                             const QString& language)
{
    const QString label = name + QLatin1Char('.') + language;
    AppPreferences::shared().setLanguage(language == QLatin1String("zh-Hans") ? AppLanguage::simplifiedChinese
                                                                              : AppLanguage::english);
    clearMissingStringKeys();
    std::unique_ptr<QWidget> widget = build();
    if (!testsupport::showAndWait(widget.get()))
        return {label + QStringLiteral(": the window was never shown")};
    QStringList problems;
    for (const QString& problem : testsupport::layoutProblems(*widget))
        problems << label + QStringLiteral(": ") + problem;
    if (language == QLatin1String("zh-Hans")) {
        for (const MissingStringKey& missing : missingStringKeys()) {
            if (missing.language == language)
                problems << label + QStringLiteral(": no zh-Hans text for \"") + missing.key + QLatin1Char('"');
        }
    }
    const QPixmap pixmap = widget->grab();
    QDir().mkpath(testsupport::screenshotFolder());
    const QString path = QDir(testsupport::screenshotFolder()).filePath(label + QStringLiteral(".png"));
    if (!pixmap.save(path, "PNG") || QImage(path).size() != pixmap.size())
        problems << label + QStringLiteral(": could not write ") + path;
    widget->close();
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
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
    const QString label = name + QLatin1Char('.') + language;
    if (!child.waitForStarted())
        return {label + QStringLiteral(": the rendering process did not start")};
    testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return {label + QStringLiteral(": the rendering process did not end")};
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {label + QStringLiteral(": the rendering process failed:\n") + QString::fromUtf8(child.readAll())};
    return {};
}

} // namespace

namespace testsupport {

QStringList layoutProblems(const QWidget& root)
{
    QStringList problems;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible() || (widget->isWindow() && widget != &root))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            screenshotCheckLabel(*label, problems);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            screenshotCheckButton(*button, problems);
        screenshotCheckSiblings(*widget, problems);
    }
    return problems;
}

QString screenshotFolder()
{
    return QStringLiteral(OSTREL_TEST_BUILD_DIR "/screenshots");
}

QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            ScreenshotProcess process)
{
    const QString onlyLanguage = qEnvironmentVariable(screenshotLanguageVariable);
    const AppLanguage before = AppPreferences::shared().language();
    QStringList problems;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        if (!onlyLanguage.isEmpty() && language != onlyLanguage)
            continue;
        // A file left by an earlier run must not pass for this one's.
        QFile::remove(QDir(screenshotFolder()).filePath(name + QLatin1Char('.') + language + QStringLiteral(".png")));
        if (process == ScreenshotProcess::perLanguage && onlyLanguage.isEmpty())
            problems << screenshotRenderInChild(name, language);
        else
            problems << screenshotRender(name, build, language);
    }
    AppPreferences::shared().setLanguage(before);
    return problems;
}

bool isScreenshotChild()
{
    return qEnvironmentVariableIsSet(screenshotLanguageVariable);
}

} // namespace testsupport
