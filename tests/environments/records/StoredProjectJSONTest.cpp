/*
 * Pins down the stored JSON form of project content and two rules derived from project data. Lists
 * of schemes, scripts and modules are compared byte for byte when written, while scheme lists are
 * also read back from well-formed and broken input. The remaining tests check which script names
 * count as build scripts and how a path is shortened to its listed name. Each test stands alone
 * and needs neither a repository nor files.
 */
#include "environments/android/AndroidBuildModule.h"
#include "environments/records/ProjectPathName.h"
#include "environments/records/StoredJSONList.h"
#include "environments/web/WebProject.h"
#include "environments/xcode/XcodeScheme.h"

#include <gtest/gtest.h>

namespace {

// Compares exact bytes, so a change in member order, spacing or escaping fails here even if the
// JSON would still mean the same.
TEST(StoredProjectJSONTest, ListsAreWrittenInDeclarationOrderCompactWithEscapedSlashes)
{
    // The second destination has no architecture, and that member is left out of the output
    // instead of being written as null. The scheme without destinations still writes its member,
    // as an empty array.
    const QList<XcodeScheme> schemes{
        XcodeScheme{QStringLiteral("App"),
                    {XcodeDestination{QStringLiteral("A1"), QStringLiteral("macOS"), QStringLiteral("My Mac"),
                                      QStringLiteral("arm64")},
                     XcodeDestination{QStringLiteral("family-iphone"), QStringLiteral("iOS"), QStringLiteral("iPhone"),
                                      std::nullopt}}},
        XcodeScheme{QStringLiteral("Empty"), {}},
    };
    EXPECT_EQ(StoredJSONList::write(schemes),
              QByteArray(R"([{"name":"App","destinations":[{"id":"A1","platform":"macOS","name":"My Mac",)"
                         R"("architecture":"arm64"},{"id":"family-iphone","platform":"iOS","name":"iPhone"}]},)"
                         R"({"name":"Empty","destinations":[]}])"));
    // The slash in "dist/app" comes out as "\/", which JSON treats as the same character.
    EXPECT_EQ(StoredJSONList::write(QList<WebProjectScript>{
                  WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build --outDir dist/app")}}),
              QByteArray(R"([{"name":"build","command":"vite build --outDir dist\/app"}])"));
    EXPECT_EQ(StoredJSONList::write(QList<AndroidBuildModule>{
                  AndroidBuildModule{QStringLiteral(":app"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}}}),
              QByteArray(R"([{"name":":app","buildTasks":["assembleDebug","bundleRelease"]}])"));
    // An empty list is written as "[]" and not as empty bytes, which the reader below rejects.
    EXPECT_EQ(StoredJSONList::write(QList<WebProjectScript>()), QByteArray("[]"));
}

// Reading is more lenient than writing about order, extra members and a null architecture, but
// gives no partial result: one bad element makes the whole list nullopt.
TEST(StoredProjectJSONTest, ListsReadInAnyMemberOrderAndFailWhole)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        // nullopt stands for a failed read and differs from a list that was read and is empty, as
        // the "[]" row shows.
        std::optional<QList<XcodeScheme>> expected;
    };
    // In the row with a missing member, A is complete and B lacks destinations; the result is
    // nullopt, not a list holding just A.
    const Case cases[] = {
        {"members in another order",
         R"([{"destinations":[{"name":"Mac","architecture":null,"platform":"macOS","id":"family-mac"}],"name":"App"}])",
         QList<XcodeScheme>{XcodeScheme{
             QStringLiteral("App"),
             {XcodeDestination{QStringLiteral("family-mac"), QStringLiteral("macOS"), QStringLiteral("Mac"), std::nullopt}}}}},
        {"unknown members ignored", R"([{"name":"App","destinations":[],"extra":1}])",
         QList<XcodeScheme>{XcodeScheme{QStringLiteral("App"), {}}}},
        {"empty list", "[]", QList<XcodeScheme>{}},
        {"a missing member fails the whole list", R"([{"name":"A","destinations":[]},{"name":"B"}])", std::nullopt},
        {"a wrong type fails", R"([{"name":1,"destinations":[]}])", std::nullopt},
        {"an object where a list belongs", R"({"name":"App","destinations":[]})", std::nullopt},
        {"not JSON", "\x01\x02 not json", std::nullopt},
        {"empty bytes", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredJSONList::read<XcodeScheme>(c.bytes), c.expected) << c.name;
}

// The kept names fit eight forms, whatever their case: "build", "build:…", "build-…", "…:build",
// "generate", "generate:…", "export" and "export:…". A dash therefore counts after build but not
// after generate or export, and "app:build" is kept while "app:builds" is not.
TEST(StoredProjectJSONTest, BuildScriptsFollowTheEightNameRules)
{
    struct Case {
        const char* name;
        bool kept;
    };
    const Case cases[] = {
        {"build", true},         {"Build", true},          {"BUILD:prod", true},      {"build:", true},
        {":build", true},        {"build-x", true},        {"app:build", true},       {"generate", true},
        {"generate:api", true},  {"export", true},         {"Export:static", true},   {"generate-x", false},
        {"export-x", false},     {"rebuild", false},       {"builds", false},         {"prebuild", false},
        {"build_x", false},      {"app:builds", false},    {"lint", false},           {"", false},
    };
    // Collects every row into one project, so that filtering the mixed list can be checked as
    // well: 11 of the 20 scripts remain, in their original order.
    WebProject project;
    QList<WebProjectScript> expected;
    for (const Case& c : cases) {
        const WebProjectScript script{QString::fromUtf8(c.name), QStringLiteral("run ") + QString::fromUtf8(c.name)};
        project.scripts.append(script);
        if (c.kept)
            expected.append(script);
        // Testing each script alone lets a failure name the row that broke, which the combined
        // comparison cannot do as directly.
        WebProject single;
        single.scripts = {script};
        EXPECT_EQ(single.buildScripts().size(), c.kept ? 1 : 0) << c.name;
    }
    // In the order of the scripts, each as it was.
    EXPECT_EQ(project.buildScripts(), expected);
    EXPECT_TRUE(WebProject().buildScripts().isEmpty());
}

// Trailing and doubled slashes do not count as components, so "/work//app//" gives "app". The root
// has no component to return and stays "/", and a bare name is returned as it is.
TEST(StoredProjectJSONTest, TheListedNameIsTheLastPathComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/work/App.xcodeproj", "App.xcodeproj"}, {"/work/app/", "app"}, {"/work//app//", "app"},
        {"/", "/"},                               {"app", "app"},        {"/a b/c.d", "c.d"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(projectPathName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

} // namespace
