// Prints what finding projects below a folder costs: a tree of about 200,000 entries holding a few
// hundred Android, Xcode and Web projects, each with deep build or dependency folders, searched by
// each scanner's discoverProjects, next to `find` looking for the same marker over the same tree,
// as ratios. Each side runs several times over a warm cache and its best time is printed.
// Usage: project_discovery_bench [projects-per-kind] [rounds]

#include "environments/android/AndroidProjectScanner.h"
#include "environments/web/WebProjectScanner.h"
#include "environments/xcode/XcodeProjectScanner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Generates a folder tree with three kinds of projects, then times each scanner against a find
// process over that same tree. makeBenchTree() places the marker files and calls fillBenchFolder()
// to surround them with deep folders of empty files. main() pairs each scanner with its find
// arguments in a table, and bestBenchMilliseconds() times both sides in the same way. The tree is
// complete before the first timing and is not changed afterwards, so all rounds search the same
// files.
qsizetype discoveryBenchEntries = 0;

// A file that can't be opened ends the whole process with status 1. This is called only while the
// tree is built, so such a failure comes before any timing.
void touchBenchFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++discoveryBenchEntries;
}

// `files` files in folders of 20, `depth` folders deep below `base`.
void fillBenchFolder(const QString& base, int files, int depth)
{
    QString folder = base;
    for (int level = 0; level < depth; ++level)
        folder += QStringLiteral("/level%1").arg(level);
    // The quotient picks the folder and the remainder the file name: i = 45 becomes part2/file5,
    // and 200 files fill part0 to part9. The folder has to be made at each multiple of 20, before
    // its first file, because opening a QFile does not create missing folders.
    for (int i = 0; i < files; ++i) {
        const QString leaf = QStringLiteral("%1/part%2").arg(folder).arg(i / 20);
        if (i % 20 == 0) {
            QDir().mkpath(leaf);
            discoveryBenchEntries += depth + 1;
        }
        touchBenchFile(QStringLiteral("%1/file%2").arg(leaf).arg(i % 20));
    }
}

void makeBenchTree(const QString& root, int projects)
{
    for (int i = 0; i < projects; ++i) {
        // Twenty projects share a group folder, so project 45 lies in group2/app45.
        const QString android = QStringLiteral("%1/android/group%2/app%3").arg(root).arg(i / 20).arg(i);
        QDir().mkpath(android);
        touchBenchFile(android + QStringLiteral("/settings.gradle.kts"));
        touchBenchFile(android + QStringLiteral("/gradlew"));
        // These files have plain names that match none of the find patterns in main(), so they add
        // entries to walk without adding results. The same holds for the two other kinds.
        fillBenchFolder(android + QStringLiteral("/app/build/intermediates"), 200, 6);

        const QString xcode = QStringLiteral("%1/xcode/group%2/app%3").arg(root).arg(i / 20).arg(i);
        // The .xcodeproj marker is itself a folder, with the project file and the scheme inside
        // it, unlike the marker files of the other two kinds.
        QDir().mkpath(xcode + QStringLiteral("/App.xcodeproj/xcshareddata/xcschemes"));
        touchBenchFile(xcode + QStringLiteral("/App.xcodeproj/project.pbxproj"));
        touchBenchFile(xcode + QStringLiteral("/App.xcodeproj/xcshareddata/xcschemes/App.xcscheme"));
        fillBenchFolder(xcode + QStringLiteral("/DerivedData/Build/Intermediates"), 200, 6);

        const QString web = QStringLiteral("%1/web/group%2/site%3").arg(root).arg(i / 20).arg(i);
        QDir().mkpath(web);
        QFile manifest(web + QStringLiteral("/package.json"));
        if (manifest.open(QIODevice::WriteOnly))
            manifest.write(R"({"scripts":{"build":"vite build"},"packageManager":"pnpm@9"})");
        ++discoveryBenchEntries;
        fillBenchFolder(web + QStringLiteral("/node_modules/pkg/dist"), 200, 6);
    }
}

// Starting from the largest double lets the first round always replace it. At least one round is
// needed, or that start value would be returned; main() ensures this by raising the argument to 1.
template <class Call>
double bestBenchMilliseconds(int rounds, Call call)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        call();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Counts one line per path found. The time measured around this call includes starting the process
// and reading its output through a pipe. The -1 removes the default 30-second limit, so a slow
// search is not cut short; if find can't be started, the result is 0.
qsizetype findCount(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("find"), arguments);
    process.waitForFinished(-1);
    return process.readAllStandardOutput().count('\n');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, which the lower bound turns into 1.
    const int projects = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir folder;
    const QString root = folder.path();
    makeBenchTree(root, projects);
    std::printf("%lld entries, %d projects of each kind\n", qlonglong(discoveryBenchEntries), projects);

    AndroidProjectScanner android;
    XcodeProjectScanner xcode;
    WebProjectScanner web;
    struct Contender {
        const char* name;
        std::function<qsizetype()> ours;
        QStringList find;
    };
    // The lambdas capture the scanners and root by reference, so these must outlive the table. The
    // arguments reach find without a shell, which is why the parentheses around the two names need
    // no escaping. For Xcode, -prune stops find from descending into a project folder it has
    // already matched.
    const Contender contenders[] = {
        {"android", [&] { return QCoro::waitFor(android.discoverProjects(root)).size(); },
         {root, QStringLiteral("("), QStringLiteral("-name"), QStringLiteral("settings.gradle"), QStringLiteral("-o"),
          QStringLiteral("-name"), QStringLiteral("settings.gradle.kts"), QStringLiteral(")")}},
        {"xcode", [&] { return QCoro::waitFor(xcode.discoverProjects(root)).size(); },
         {root, QStringLiteral("-iname"), QStringLiteral("*.xcodeproj"), QStringLiteral("-prune")}},
        {"web", [&] { return QCoro::waitFor(web.discoverProjects(root)).size(); },
         {root, QStringLiteral("-name"), QStringLiteral("package.json")}},
    };
    for (const Contender& contender : contenders) {
        qsizetype found = 0;
        // Each round overwrites the count, so the number printed comes from the last round and the
        // time from the fastest.
        const double ours = bestBenchMilliseconds(rounds, [&] { found = contender.ours(); });
        qsizetype listed = 0;
        const double find = bestBenchMilliseconds(rounds, [&] { listed = findCount(contender.find); });
        // A ratio above 1 means the scanner took longer than find: 300 ms against 200 ms prints
        // 1.50. The two counts stand beside it to show whether both sides found equally many
        // projects.
        std::printf("%-8s discoverProjects %8.1f ms (%lld found), find %8.1f ms (%lld listed), ratio %.2f\n",
                    contender.name, ours, qlonglong(found), find, qlonglong(listed), ours / find);
    }
    return 0;
}
