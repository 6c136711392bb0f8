/*
 * Checks how the service turns a path from a client into an absolute path inside the project, and
 * which paths it refuses. resolveURL() does the mapping, relativePath() undoes it, and
 * isInsideProject() decides containment; the tables run a path through them and compare the
 * project-relative result. Real files and symbolic links are laid out on disk first, because the
 * answers depend on where links lead. Leaving the project is refused as forbidden, while a path
 * too long for the system is refused as invalidName.
 */
#include "projectops/files/AgentFileService.h"
#include "projectops/files/AgentFileServiceError.h"

#include "ProjectFilesFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

// What a phone-given path resolves to: the project-relative form, or nothing for `forbidden`.
struct ResolutionCase {
    const char* name;
    QString path;
    // A present but empty string means the project folder itself, which is a valid result; only an
    // absent value stands for a refusal.
    std::optional<QString> relative;
};

class AgentFilePathResolutionTest : public ::testing::Test {
protected:
    // Each link is made from its target and then its own location. A relative target counts from
    // the folder holding the link, so "../outside" in the project leads to its sibling folder.
    void SetUp() override
    {
        ProjectFilesFixture::write(files.inProject(QStringLiteral("src/real/main.c")), "int main;");
        ProjectFilesFixture::write(files.root + QStringLiteral("/work/outside/secret"), "secret");
        // The folder name begins with the project's own name, which would fool a containment check
        // that compares only leading characters.
        ProjectFilesFixture::write(files.root + QStringLiteral("/work/app2/sibling"), "sibling");
        ProjectFilesFixture::link(QStringLiteral("src/real"), files.inProject(QStringLiteral("inside-link")));
        ProjectFilesFixture::link(QStringLiteral("../outside"), files.inProject(QStringLiteral("outside-link")));
        // Neither dangling target exists, so they can be told apart only by where they point: this
        // one out of the project, the next one into it.
        ProjectFilesFixture::link(files.root + QStringLiteral("/work/outside/not-yet"),
                                  files.inProject(QStringLiteral("dangling-out")));
        ProjectFilesFixture::link(QStringLiteral("src/not-yet"), files.inProject(QStringLiteral("dangling-in")));
        ProjectFilesFixture::link(QStringLiteral("loop-b"), files.inProject(QStringLiteral("loop-a")));
        ProjectFilesFixture::link(QStringLiteral("loop-a"), files.inProject(QStringLiteral("loop-b")));
    }

    ProjectFilesFixture files;
    AgentFileService service{std::optional<QString>(files.dataFolder)};
};

TEST_F(AgentFilePathResolutionTest, ConfinesPhonePathsToTheProject)
{
    // A leading slash never means the system root: "/etc/passwd" becomes "etc/passwd" below the
    // project. Components need not exist, so "a/../b" gives "b" without a folder "a", while
    // "a/../.." ends one level above the project and is refused. Links are replaced by their
    // targets, so "inside-link" comes back as "src/real".
    const QList<ResolutionCase> cases = {
        {"empty path is the project folder", QString(), QString()},
        {"lone slash", QStringLiteral("/"), QString()},
        {"run of slashes", QStringLiteral("///"), QString()},
        {"slashes trimmed at both ends", QStringLiteral("//src/real/"), QStringLiteral("src/real")},
        {"leading slash stays below the project", QStringLiteral("/etc/passwd"), QStringLiteral("etc/passwd")},
        {"climbing above the project", QStringLiteral("a/../.."), std::nullopt},
        {"climbing and coming back", QStringLiteral("a/../b"), QStringLiteral("b")},
        {"leading space kept", QStringLiteral(" a"), QStringLiteral(" a")},
        {"link inside to inside", QStringLiteral("inside-link/main.c"), QStringLiteral("src/real/main.c")},
        {"link inside itself", QStringLiteral("inside-link"), QStringLiteral("src/real")},
        {"link pointing outside", QStringLiteral("outside-link/secret"), std::nullopt},
        {"dangling link pointing outside", QStringLiteral("dangling-out"), std::nullopt},
        {"dangling link pointing inside", QStringLiteral("dangling-in"), QStringLiteral("src/not-yet")},
        {"link loop", QStringLiteral("loop-a"), std::nullopt},
        {"sibling folder sharing the name's start", QStringLiteral("../app2/sibling"), std::nullopt},
        {"NUL inside", QStringLiteral("src/real/main.c") + QChar(u'\0') + QStringLiteral("x"), std::nullopt},
    };
    for (const ResolutionCase& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            const QString resolved = service.resolveURL(files.project, row.path);
            // Guards the dereference on the next line: a row that should have been refused has no
            // relative path to compare.
            ASSERT_TRUE(row.relative.has_value()) << "resolved to " << resolved.toStdString();
            EXPECT_EQ(service.relativePath(resolved, files.project), *row.relative);
            EXPECT_TRUE(service.isInsideProject(resolved, files.project));
        } catch (const AgentFileServiceError& error) {
            EXPECT_FALSE(row.relative.has_value()) << "refused";
            EXPECT_EQ(error.kind(), AgentFileServiceError::Kind::forbidden);
            // A link loop, a NUL and an escape from the project all give the same message, so the
            // text does not tell which rule was broken.
            EXPECT_EQ(error.message(), QStringLiteral("Path must stay inside the project."));
        }
    }
}

TEST_F(AgentFilePathResolutionTest, ContainmentComparesWholeComponents)
{
    const QString app = files.project.canonicalPath;
    // The project folder counts as inside itself, which is what lets the empty path resolve.
    EXPECT_TRUE(service.isInsideProject(app, files.project));
    EXPECT_TRUE(service.isInsideProject(app + QStringLiteral("/x/y"), files.project));
    // Appending "2" gives a path that starts with the project's path as text but is a different
    // folder; the match must end at a slash or at the end of the path.
    EXPECT_FALSE(service.isInsideProject(app + QStringLiteral("2"), files.project));
    EXPECT_FALSE(service.isInsideProject(app + QStringLiteral("2/sibling"), files.project));
    EXPECT_FALSE(service.isInsideProject(files.root, files.project));
}

TEST_F(AgentFilePathResolutionTest, ProjectAtTheFileSystemRootContainsEveryPath)
{
    // With "/" as the project folder, adding a slash to form the prefix would give "//", which no
    // ordinary path starts with, so the root needs to work as a case of its own.
    const CodexProject everything = ProjectFilesFixture::makeProject(QStringLiteral("/"));
    const QString secret = files.root + QStringLiteral("/work/outside/secret");
    EXPECT_TRUE(service.isInsideProject(secret, everything));
    // The leading slash is trimmed and the rest joined to "/", which gives the same path again.
    // This equality needs files.root to be free of links, since resolving would replace them.
    EXPECT_EQ(service.resolveURL(everything, secret), secret);
    EXPECT_EQ(service.relativePath(secret, everything), secret.mid(1));
    EXPECT_EQ(service.resolveURL(everything, QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(service.relativePath(QStringLiteral("/"), everything), QString());
}

// The system takes at most PATH_MAX bytes with the closing NUL; a longer path is refused as an
// invalid name before anything is looked up, however long it is, and one that fits still walks
// its links.
TEST_F(AgentFilePathResolutionTest, PathsTooLongForTheSystemAreRefusedAsInvalid)
{
    // The resolved form of the project folder is measured, since that is what the path gets joined
    // to.
    const QString root = service.resolveURL(files.project, QString());
    // The joined form is the root, "/" and the path.
    const qsizetype room = PATH_MAX - 1 - root.size() - 1;
    // The step goes into the link and out again. The row "many links that fit" ends in src/real,
    // so ".." cancels the link's name and returns to the project folder, not to the parent of the
    // link's target.
    const QString linkStep = QStringLiteral("inside-link/../");
    struct LongPathCase {
        const char* name;
        QString path;
        // An absent value stands for invalidName in this table, not for forbidden as in the table
        // above.
        std::optional<QString> relative;
    };
    // One component of room - 2 letters plus "/b" fills the room exactly. It is far longer than
    // file systems usually allow for a single name, yet it resolves: only the total length is
    // judged.
    const QString fits = QString(room - 2, QLatin1Char('a')) + QStringLiteral("/b");
    // The climbs through a link would shrink to almost nothing once simplified, so their refusal
    // shows that the length is taken from the path as given. In the last row each character is two
    // bytes: a room of 4064 gives 2033 characters, but 4066 bytes.
    const QList<LongPathCase> cases = {
        {"joined path just fits", fits, fits},
        {"joined path one byte over", QString(room + 1, QLatin1Char('a')), std::nullopt},
        {"path alone over the limit", QString(PATH_MAX, QLatin1Char('a')), std::nullopt},
        {"a mebibyte of short components", QStringLiteral("a/").repeated(512 * 1024), std::nullopt},
        {"a mebibyte of climbs through a link", linkStep.repeated(1024 * 1024 / linkStep.size()), std::nullopt},
        {"many links that fit", linkStep.repeated(room / linkStep.size() - 1) + QStringLiteral("inside-link"),
         QStringLiteral("src/real")},
        {"multi-byte characters counted in bytes", QString(room / 2 + 1, QChar(0x00e9)), std::nullopt},
    };
    for (const LongPathCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.relative) {
            const QString resolved = service.resolveURL(files.project, row.path);
            EXPECT_EQ(service.relativePath(resolved, files.project), *row.relative);
        } else {
            expectRefusal([&] { service.resolveURL(files.project, row.path); },
                          AgentFileServiceError::Kind::invalidName);
        }
    }
}

} // namespace
