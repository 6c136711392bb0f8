/*
 * Checks how the artifact root folder is read from the preferences, chosen anew and filled with
 * one build folder per target. A view model reads the stored root and the state of its folders
 * when it is constructed; choosing a root creates the folders, then updates the preferences and
 * the shown state, or leaves both as they were on failure. The tests look at all three sides: the
 * files on disk, the stored values and the signals. The preferences must be filled before a view
 * model is built over them, since it takes its first state from there.
 */
#include "core/preferences/AppPreferences.h"
#include "environments/artifacts/ArtifactBuildTarget.h"
#include "environments/artifacts/BasicConfigurationViewModel.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/files/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

// The artifact root over a temporary folder and a preferences file of each case's own.
namespace basic_configuration_view_model_test {

using States = std::map<ArtifactBuildTarget, bool>;

// Holds an entry for each target, even when the value is false. Maps compare by key as well, so
// "all false" is not equal to the empty map that stands for no root.
States allStates(bool value)
{
    States states;
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>())
        states[target] = value;
    return states;
}

// Puts a plain file where a folder's name is expected. The assertion leaves just this helper when
// the file cannot be opened; the calling test carries on, with the failure recorded.
void putFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("not a folder");
}

class BasicConfigurationViewModelTest : public ::testing::Test {
protected:
    // The test and its view models share these preferences, so a value set here is what the next
    // view model reads, and a chosen root can be checked here.
    AppPreferences& preferences() { return AppPreferences::of(m_defaults); }
    QString path(const QString& relative) const { return m_folder.filePath(relative); }
    // False for a missing path as well as for a plain file, so it cannot tell the two apart.
    bool isFolder(const QString& relative) const { return QFileInfo(path(relative)).isDir(); }

    QTemporaryDir m_folder;
    // Must stay below the folder, whose path it needs while it is initialised.
    UserDefaults m_defaults = UserDefaults::atFile(m_folder.filePath(QStringLiteral("defaults.ini")));
};

// No root gives an empty map, unlike a stored root that is gone, which gives an entry of false for
// each target. Asking for a single target still answers false when the map has no entry for it.
TEST_F(BasicConfigurationViewModelTest, NothingStoredMeansNoRootAndNoStatesAtAll)
{
    BasicConfigurationViewModel viewModel(preferences());
    EXPECT_EQ(viewModel.rootPath(), QString());
    EXPECT_TRUE(viewModel.directoryStates().empty());
    EXPECT_FALSE(viewModel.isShowingError());
    EXPECT_FALSE(viewModel.directoryExists(ArtifactBuildTarget::xcode));
}

TEST_F(BasicConfigurationViewModelTest, AStoredRootShowsWhichOfItsBuildFoldersAreFolders)
{
    struct Case {
        const char* name;
        std::function<void(const QString& root)> prepare;
        States expected;
    };
    // Names have to match in full and belong to a folder: "web-build" is a plain file and
    // "android-build-old" only begins like a build folder, so both targets are false. Creating
    // "weixin-build/inner" creates "weixin-build" too, so that one is true.
    const Case cases[] = {
        {"a root that no longer exists", [](const QString&) {}, allStates(false)},
        {"some folders and a file bearing a folder's name",
         [](const QString& root) {
             QDir().mkpath(root + QStringLiteral("/xcode-build"));
             QDir().mkpath(root + QStringLiteral("/weixin-build/inner"));
             putFile(root + QStringLiteral("/web-build"));
             QDir().mkpath(root + QStringLiteral("/android-build-old"));
         },
         {{ArtifactBuildTarget::xcode, true},
          {ArtifactBuildTarget::android, false},
          {ArtifactBuildTarget::web, false},
          {ArtifactBuildTarget::weixin, true},
          {ArtifactBuildTarget::windows, false}}},
    };
    int index = 0;
    for (const Case& row : cases) {
        // Each row gets its own root, "stored-0/root" and then "stored-1/root". The first is not
        // created at all, which must show as missing folders and not as an error.
        const QString root = path(QStringLiteral("stored-%1/root").arg(index++));
        row.prepare(root);
        preferences().setArtifactRootPath(root);
        BasicConfigurationViewModel viewModel(preferences());
        EXPECT_EQ(viewModel.rootPath(), root) << row.name;
        EXPECT_EQ(viewModel.directoryStates(), row.expected) << row.name;
        EXPECT_FALSE(viewModel.isShowingError()) << row.name;
    }
}

// Each row starts from a valid old root and tries to replace it. Success must change the shown
// state, the stored path and the bookmark together; failure must leave all of them alone, even
// when some folders have already been made.
TEST_F(BasicConfigurationViewModelTest, ChoosingARootMakesItsBuildFoldersOrKeepsTheOldRootOnFailure)
{
    struct Case {
        const char* name;
        QString chosen;
        std::function<void()> prepare;
        bool fails;
        // The folders that exist afterwards, and those that do not.
        QStringList made;
        QStringList unmade;
    };
    const QString missingParents = path(QStringLiteral("a/b/c/root"));
    const QString blocked = path(QStringLiteral("blocked"));
    // Folders are made in target order: xcode, android, web, weixin, windows. A file in the place
    // of "web-build" therefore leaves the first two made and the last two unmade, and the two that
    // were made are not taken away again.
    const Case cases[] = {
        {"a folder with missing parents", missingParents, [] {}, false,
         {"a/b/c/root/xcode-build", "a/b/c/root/android-build", "a/b/c/root/web-build", "a/b/c/root/weixin-build",
          "a/b/c/root/windows-build"},
         {}},
        {"a plain file named web-build stops the folders after it", blocked,
         [&] {
             QDir().mkpath(blocked);
             putFile(blocked + QStringLiteral("/web-build"));
         },
         true, {"blocked/xcode-build", "blocked/android-build"},
         {"blocked/web-build", "blocked/weixin-build", "blocked/windows-build"}},
        {"a root that is a plain file", path(QStringLiteral("plain")), [&] { putFile(path(QStringLiteral("plain"))); },
         true, {}, {"plain/xcode-build"}},
        {"a relative path", QStringLiteral("relative/root"), [] {}, true, {}, {}},
        {"no path", QString(), [] {}, true, {}, {}},
    };
    for (const Case& row : cases) {
        // Clears what an earlier row stored, as the successful first row leaves its new root and
        // bookmark in the preferences.
        m_defaults.clear();
        const QString oldRoot = path(QStringLiteral("old"));
        // Just one of the five folders exists in the old root. Its states are thus neither all
        // true nor all false, so states kept after a failure cannot be mistaken for freshly
        // computed ones.
        QDir().mkpath(oldRoot + QStringLiteral("/xcode-build"));
        preferences().setArtifactRootPath(oldRoot);
        // These bytes are used only for an equality check. They must survive a failed choice
        // unchanged, while a successful one replaces them with a bookmark that resolves to the new
        // root.
        const QByteArray oldBookmark = QByteArrayLiteral("earlier bookmark");
        preferences().setArtifactRootBookmark(oldBookmark);
        row.prepare();

        BasicConfigurationViewModel viewModel(preferences());
        const States oldStates = viewModel.directoryStates();
        // The spies are attached after construction, so they count just the signals of the choice
        // below.
        QSignalSpy rootChanges(&viewModel, &BasicConfigurationViewModel::rootPathChanged);
        QSignalSpy errorChanges(&viewModel, &BasicConfigurationViewModel::isShowingErrorChanged);
        viewModel.chooseArtifactRoot(row.chosen);

        EXPECT_EQ(viewModel.isShowingError(), row.fails) << row.name;
        // The flag begins lowered, so a failure announces exactly one change, and a success none.
        EXPECT_EQ(errorChanges.count(), row.fails ? 1 : 0) << row.name;
        for (const QString& folder : row.made)
            EXPECT_TRUE(isFolder(folder)) << row.name << " " << folder.toStdString();
        for (const QString& folder : row.unmade)
            EXPECT_FALSE(isFolder(folder)) << row.name << " " << folder.toStdString();
        // For the relative path this shows that nothing was created under the working folder
        // before the choice was refused.
        EXPECT_FALSE(QDir(QDir::currentPath()).exists(QStringLiteral("relative"))) << row.name;
        if (row.fails) {
            EXPECT_EQ(viewModel.rootPath(), oldRoot) << row.name;
            EXPECT_EQ(viewModel.directoryStates(), oldStates) << row.name;
            EXPECT_EQ(rootChanges.count(), 0) << row.name;
            EXPECT_EQ(preferences().artifactRootPath(), oldRoot) << row.name;
            EXPECT_EQ(preferences().artifactRootBookmark(), oldBookmark) << row.name;
        } else {
            EXPECT_EQ(viewModel.rootPath(), row.chosen) << row.name;
            EXPECT_EQ(viewModel.directoryStates(), allStates(true)) << row.name;
            EXPECT_EQ(rootChanges.count(), 1) << row.name;
            EXPECT_EQ(preferences().artifactRootPath(), row.chosen) << row.name;
            const std::optional<QByteArray> bookmark = preferences().artifactRootBookmark();
            ASSERT_TRUE(bookmark) << row.name;
            // Resolving can fail, so the result is asserted before its path is read. The stored
            // bookmark has to lead back to the chosen folder, not merely exist.
            const std::optional<SecurityScopedBookmark::Resolved> resolved = SecurityScopedBookmark::resolve(*bookmark);
            ASSERT_TRUE(resolved) << row.name;
            EXPECT_EQ(resolved->path, row.chosen) << row.name;
        }
        // Access to the chosen folder must be balanced on both outcomes: an access left open by an
        // early return would keep the count above 0.
        EXPECT_EQ(SecurityScopedBookmark::accessCount(row.chosen), 0) << row.name;
        // The flag stays up until the pane lowers it.
        if (row.fails) {
            viewModel.setShowingError(false);
            EXPECT_FALSE(viewModel.isShowingError()) << row.name;
        }
    }
}

// Choosing the same root again is not skipped as a change of nothing: the folders are checked and
// made once more.
TEST_F(BasicConfigurationViewModelTest, ChoosingTheCurrentRootAgainRemakesARemovedBuildFolder)
{
    const QString root = path(QStringLiteral("root"));
    BasicConfigurationViewModel viewModel(preferences());
    viewModel.chooseArtifactRoot(root);
    // The later checks for silence rest on this: the states are all true before the folder is
    // removed.
    ASSERT_EQ(viewModel.directoryStates(), allStates(true));

    // Removed outside: the states are not watched, so they still say it is there.
    ASSERT_TRUE(QDir(root + QStringLiteral("/android-build")).removeRecursively());
    EXPECT_TRUE(viewModel.directoryExists(ArtifactBuildTarget::android));

    // Attached after the first choice, whose own signals would otherwise be counted.
    QSignalSpy rootChanges(&viewModel, &BasicConfigurationViewModel::rootPathChanged);
    QSignalSpy stateChanges(&viewModel, &BasicConfigurationViewModel::directoryStatesChanged);
    // The folder comes back on disk, but the view model had still held true for it. The states are
    // equal before and after, and so is the root.
    viewModel.chooseArtifactRoot(root);
    EXPECT_FALSE(viewModel.isShowingError());
    EXPECT_TRUE(isFolder(QStringLiteral("root/android-build")));
    EXPECT_EQ(viewModel.directoryStates(), allStates(true));
    // Nothing the pane shows changed, so nothing is announced.
    EXPECT_EQ(rootChanges.count(), 0);
    EXPECT_EQ(stateChanges.count(), 0);

    // A fresh view model (the next showing) reads the stored root and its folders.
    ASSERT_TRUE(QDir(root + QStringLiteral("/windows-build")).removeRecursively());
    BasicConfigurationViewModel next(preferences());
    EXPECT_EQ(next.rootPath(), root);
    // Constructing a view model only looks at the folders. The removed one is reported as missing
    // and is not made again until a root is chosen.
    EXPECT_FALSE(next.directoryExists(ArtifactBuildTarget::windows));
    EXPECT_TRUE(next.directoryExists(ArtifactBuildTarget::weixin));
}

// The order matters beyond display: it decides which folders already exist when making one of them
// fails, as in the row with the plain "web-build" file.
TEST_F(BasicConfigurationViewModelTest, BuildFoldersAreNamedByTheirTargetsInOrder)
{
    QStringList names;
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>())
        names << ArtifactBuild::folderName(target);
    EXPECT_EQ(names, QStringList({"xcode-build", "android-build", "web-build", "weixin-build", "windows-build"}));
    // Raw values match exactly. "Xcode" differs in case, and "web-build" is the name of a folder,
    // not of a target.
    for (const char* text : {"Xcode", "ios", "", "web-build"})
        EXPECT_FALSE(fromRawValue<ArtifactBuildTarget>(QString::fromLatin1(text))) << text;
    EXPECT_EQ(fromRawValue<ArtifactBuildTarget>(u"weixin"), ArtifactBuildTarget::weixin);
}

} // namespace basic_configuration_view_model_test
