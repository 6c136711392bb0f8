#include "core/text/Localisation.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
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
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    fill(*window, *layout);
    window->setFixedSize(320, 140);
    return window;
}

TEST_F(ScreenshotHelperTest, TheLayoutCheckFailsCrampedAndOverlappingWidgetsAndUntranslatedKeys)
{
    struct Case {
        const char* name;
        std::function<void(QWidget&, QVBoxLayout&)> fill;
        const char* fault; // a pattern every fault found matches; empty: the rendering passes
    };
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
         R"(^helper\.narrow-label\.(en|zh-Hans): QLabel ".+" needs \d+x\d+ px, has 40x)"},
        {"deliberately-elided",
         [](QWidget&, QVBoxLayout& layout) {
             auto* label = new QLabel(localizedString(QStringLiteral("Unable to Load Workspace")));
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
             auto* grid = new QGridLayout;
             grid->addWidget(new QLabel(QStringLiteral("A"), &window), 0, 0);
             grid->addWidget(new QPushButton(QStringLiteral("B"), &window), 0, 0);
             layout.addLayout(grid);
         },
         R"(QLabel and QPushButton overlap in QWidget$)"},
        {"untranslated",
         [](QWidget&, QVBoxLayout& layout) {
             layout.addWidget(new QLabel(localizedString(QStringLiteral("sample.untranslated"))));
         },
         R"(^helper\.untranslated\.zh-Hans: no zh-Hans text for "sample\.untranslated"$)"},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("helper.") + QLatin1String(c.name);
        const QStringList problems = testsupport::takeScreenshots(name, [&] { return screenshotSample(c.fill); });
        if (*c.fault == '\0') {
            EXPECT_EQ(problems, QStringList()) << c.name;
            for (const char* language : {"en", "zh-Hans"}) {
                const QImage image(QDir(testsupport::screenshotFolder())
                                       .filePath(QStringLiteral("%1.%2.png").arg(name, QLatin1String(language))));
                EXPECT_EQ(image.size(), QSize(320, 140)) << c.name << ' ' << language;
            }
        } else {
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
    if (testsupport::isScreenshotChild())
        return;
    for (const char* language : {"en", "zh-Hans"}) {
        const QString path = QDir(testsupport::screenshotFolder())
                                 .filePath(QStringLiteral("helper.per-process.%1.png").arg(QLatin1String(language)));
        EXPECT_EQ(QImage(path).size(), QSize(320, 140)) << language;
    }
}

} // namespace
