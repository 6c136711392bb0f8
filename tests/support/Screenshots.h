#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// What is wrong with a shown widget's layout, one readable line per fault (empty when none):
// a visible label or button whose text does not fit its rectangle (a wrapped label by its
// height; a label that elides on purpose, marked with the property "elidesText", is exempt);
// visible siblings, placed by their parent's layout, that overlap.
QStringList layoutProblems(const QWidget& root);

// Where screenshots go: "<build folder>/screenshots".
QString screenshotFolder();

enum class ScreenshotProcess {
    // Both languages render in this process, "language" switched in between.
    same,
    // Each language renders in a child process that runs this same test, for screens with texts
    // fixed at their first use.
    perLanguage,
};

// Renders a widget once per language, "en" then "zh-Hans": sets "language", builds the widget
// with `build`, shows it at its own size, checks its layout, and grabs it into
// "<screenshotFolder()>/<name>.<en|zh-Hans>.png". Returns the faults found: the layout check's,
// a zh-Hans rendering that looked up a key with no zh-Hans text, a failed write. The language
// in force before is restored afterwards.
QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            ScreenshotProcess process = ScreenshotProcess::same);

// True in a child process that renders one language for takeScreenshots(): it runs the whole
// test again, so checks of both languages' files belong to the parent only.
bool isScreenshotChild();

} // namespace testsupport
