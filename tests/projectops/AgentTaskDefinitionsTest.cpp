/*
 * Checks how a project's task definitions are detected from its files, merged with stored ones,
 * looked up, bounded in number and bytes, and chosen for a command. Most tests build a project
 * tree, make a service on a state file in its own temporary folder, and compare the returned lists
 * in order. A second service on the same file or container shows what was really saved, since it
 * shares no memory with the first. Assigning through state() sets up lists that upsertTask would
 * refuse or merge, so those steps depend on coming before the calls they prepare.
 */
#include "core/store/ModelContainerFactory.h"
#include "projectops/tasks/AgentTaskService.h"

#include "ProjectTreeFixture.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// The same text stands in a definition's projectId and inside the ids of detected defaults, so
// both are compared against this one value.
const QString P = ProjectTreeFixture::projectIDText;

// Decodes as UTF-8, which the rows with escaped bytes need: \xEF\xBF\xBD must arrive as the single
// character U+FFFD.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// "<id without the project part>|<name>|<cwd>" per definition, in order.
QStringList summary(const QList<AgentTaskDefinition>& definitions)
{
    // Works on a copy of the id, as replace() changes the string it is called on. With the project
    // id cut to P, expected lines can be plain constants such as task_P_npm_build|npm build|.
    QStringList lines;
    for (const AgentTaskDefinition& definition : definitions)
        lines.append(QString(definition.taskId).replace(P, QStringLiteral("P")) + QLatin1Char('|') + definition.name
                     + QLatin1Char('|') + definition.cwd);
    return lines;
}

// Keeps list order and duplicates, so comparing two results checks position as well as membership.
QStringList ids(const QList<AgentTaskDefinition>& definitions)
{
    QStringList result;
    for (const AgentTaskDefinition& definition : definitions)
        result.append(definition.taskId);
    return result;
}

// A file-backed service in a folder of its own.
struct ServiceFolder {
    // Removes the folder when destroyed, so this struct has to outlive the services that write
    // into it.
    QTemporaryDir folder;
    QString stateFile() const { return folder.filePath(QStringLiteral("task-state.json")); }
    // Each call gives a new service on the same path. What it reads can only have come through the
    // file, which is how the tests tell saved from merely remembered.
    AgentTaskService make() const { return AgentTaskService(std::optional<QString>(stateFile())); }
};

// One tree and the summary lines it should give. The files are a QMap, which iterates by key, so
// the order in which a row lists them has no bearing on the expected order.
struct DetectionRow {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    QMap<QString, QString> files;
    QStringList expected;
};

class DefaultDetection : public ::testing::TestWithParam<DetectionRow> {};

// The service starts with nothing stored, so the list holds detected defaults alone, and an extra,
// missing or misplaced one fails the comparison.
TEST_P(DefaultDetection, FindsTheDefaultsTheFilesCallFor)
{
    const ProjectTreeFixture tree(GetParam().files);
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    EXPECT_EQ(summary(service.tasks(tree.project)), GetParam().expected);
}

// For the project root the folder part of the id is a single underscore after the separator, hence
// the double ending, and the name carries no folder in brackets. The folder apps/mobile gives
// apps_mobile and a bracketed suffix instead.
const QString flutterRoot = S("task_P_flutter_android_debug__|Flutter Android Debug Build|.");

// Rows with an empty expectation pin what must not be detected, such as gradlew without a Gradle
// file or the reverse. Scripts are sorted before ids are formed, which decides who survives a
// collision: build:Prod sorts before build:prod because P is 0x50 and p is 0x70, both give
// task_P_npm_build_prod, and only the first stays. Gradle folders come root first, then app, then
// packages/mobile, whatever their order in the row. Across kinds the order is Flutter, Gradle,
// npm, WeChat.
INSTANTIATE_TEST_SUITE_P(
    Trees, DefaultDetection,
    ::testing::Values(
        DetectionRow{"flutterRootWithGradleAndroid",
                     {{S("pubspec.yaml"), S("name: app")},
                      {S("android/settings.gradle"), S("")},
                      {S("android/gradlew"), S("")}},
                     {flutterRoot, S("task_P_android_debug_android|Android Debug Build (android)|android")}},
        DetectionRow{"flutterNeedsOnlyAnAndroidEntryEvenAFile",
                     {{S("apps/mobile/pubspec.yaml"), S("")}, {S("apps/mobile/android"), S("not a folder")}},
                     {S("task_P_flutter_android_debug_apps_mobile|Flutter Android Debug Build (apps/mobile)|apps/mobile")}},
        DetectionRow{"gradleFilesWithoutGradlew",
                     {{S("build.gradle"), S("")}, {S("app/settings.gradle.kts"), S("")}, {S("mobile/build.gradle.kts"), S("")}},
                     {}},
        DetectionRow{"gradlewAlone", {{S("gradlew"), S("")}, {S("packages/mobile/gradlew"), S("")}}, {}},
        DetectionRow{"gradleInEveryCandidateOrder",
                     {{S("packages/mobile/build.gradle"), S("")}, {S("packages/mobile/gradlew"), S("")},
                      {S("settings.gradle.kts"), S("")}, {S("gradlew"), S("")},
                      {S("app/build.gradle.kts"), S("")}, {S("app/gradlew"), S("")}},
                     {S("task_P_android_debug__|Android Debug Build|."),
                      S("task_P_android_debug_app|Android Debug Build (app)|app"),
                      S("task_P_android_debug_packages_mobile|Android Debug Build (packages/mobile)|packages/mobile")}},
        DetectionRow{"aDanglingLinkIsNoFile",
                     {{S("settings.gradle"), S("")}, {S("gradlew"), S("->missing-gradlew")}},
                     {}},
        DetectionRow{"npmBuildScriptsInCodePointOrder",
                     {{S("package.json"),
                       S(R"({"scripts":{"export":"e","build:web":"w","build-all":"a","Build":"B","generate":"g","dev":"d"}})")}},
                     {S("task_P_npm_build_web|npm build:web|."), S("task_P_npm_export|npm export|."),
                      S("task_P_npm_generate|npm generate|.")}},
        DetectionRow{"idsCollidingByCaseKeepTheFirstInOrder",
                     {{S("package.json"), S(R"({"scripts":{"build:prod":"a","build:Prod":"b"}})")}},
                     {S("task_P_npm_build_prod|npm build:Prod|.")}},
        // U+FFFD sorts before U+1F600 by code point, though after it by UTF-16 unit.
        DetectionRow{"orderIsByCodePoint",
                     {{S("package.json"), S("{\"scripts\":{\"build:\xF0\x9F\x98\x80\":\"a\",\"build:\xEF\xBF\xBD\":\"b\"}}")}},
                     {S("task_P_npm_build_|npm build:\xEF\xBF\xBD|.")}},
        DetectionRow{"oneNumericScriptSpoilsThemAll",
                     {{S("package.json"), S(R"({"scripts":{"build":"b","preview":"p","size":3}})")},
                      {S("project.config.json"), S("{}")}},
                     {}},
        DetectionRow{"scriptsMustBeAnObject",
                     {{S("package.json"), S(R"({"scripts":["build"]})")}, {S("project.config.json"), S("{}")}},
                     {}},
        DetectionRow{"weChatUploadScript",
                     {{S("package.json"), S(R"({"scripts":{"Upload:Test":"u","lint":"l"}})")},
                      {S("project.config.json"), S("{}")}},
                     {S("task_P_wechat_upload_test|WeChat Mini Program Upload:Test|.")}},
        DetectionRow{"weChatNeedsItsConfig",
                     {{S("package.json"), S(R"({"scripts":{"preview":"p"}})")}},
                     {}},
        DetectionRow{"weChatNeedsAPackage", {{S("project.config.json"), S("{}")}}, {}},
        DetectionRow{"oneScriptBothNpmAndWeChat",
                     {{S("package.json"), S(R"({"scripts":{"build:preview":"p"}})")},
                      {S("project.config.json"), S("{}")}},
                     {S("task_P_npm_build_preview|npm build:preview|."),
                      S("task_P_wechat_build_preview|WeChat Mini Program build:preview|.")}},
        DetectionRow{"kindsInMergeOrder",
                     {{S("package.json"), S(R"({"scripts":{"preview":"p","build":"b"}})")},
                      {S("project.config.json"), S("{}")},
                      {S("mobile/gradlew"), S("")},
                      {S("mobile/settings.gradle"), S("")},
                      {S("pubspec.yaml"), S("")},
                      {S("android/"), S("")}},
                     {flutterRoot, S("task_P_android_debug_mobile|Android Debug Build (mobile)|mobile"),
                      S("task_P_npm_build|npm build|."), S("task_P_wechat_preview|WeChat Mini Program preview|.")}}),
    [](const ::testing::TestParamInfo<DetectionRow>& info) { return std::string(info.param.name); });

TEST(TaskDefinitions, AMissingProjectFolderGetsOnlyWhatIsStored)
{
    ProjectTreeFixture tree;
    // Points the project at a folder that does not exist while keeping its id, so detection has no
    // files to look at.
    tree.project.canonicalPath += QStringLiteral("/gone");
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    EXPECT_TRUE(service.tasks(tree.project).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.stateFile())) << "nothing added, nothing saved";
}

// One tree triggers all four kinds at once, so whole definitions can be compared field by field,
// which the summary lines of the detection rows leave out.
TEST(TaskDefinitions, DefaultsCarryTheirKindsFields)
{
    const ProjectTreeFixture tree({{S("pubspec.yaml"), S("")},
                                   {S("android/"), S("")},
                                   {S("settings.gradle"), S("")},
                                   {S("gradlew"), S("")},
                                   {S("package.json"), S(R"({"scripts":{"build":"b","preview":"p"}})")},
                                   {S("project.config.json"), S("{}")}});
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    const QString id = QStringLiteral("task_") + P;
    // These are filled by position, so adding or moving a member of AgentTaskDefinition shifts the
    // values here. The kinds differ in more than their command: npm build has allowMobileRun false
    // where the others have true, and the WeChat one has 600 where the rest have 900.
    const QList<AgentTaskDefinition> expected{
        {id + S("_flutter_android_debug__"), P, S("Flutter Android Debug Build"), S("android"), S("flutter"),
         {S("build"), S("apk"), S("--debug")}, S("."), {}, {S("build/app/outputs/flutter-apk/*.apk")}, 900, true, false,
         S("low"), true},
        {id + S("_android_debug__"), P, S("Android Debug Build"), S("android"), S("./gradlew"), {S("assembleDebug")},
         S("."), {}, {S("**/build/outputs/apk/debug/*.apk")}, 900, true, false, S("low"), true},
        {id + S("_npm_build"), P, S("npm build"), S("npm"), S("npm"), {S("run"), S("build")}, S("."), {},
         {S("**/*.log")}, 900, false, true, S("medium"), true},
        {id + S("_wechat_preview"), P, S("WeChat Mini Program preview"), S("wechat"), S("npm"), {S("run"), S("preview")},
         S("."), {}, {S("**/*qrcode*.png"), S("**/*qr*.png"), S("**/*.log")}, 600, true, true, S("medium"), true},
    };
    EXPECT_EQ(service.tasks(tree.project), expected);
    // Every addition was saved: a fresh service reads the same list.
    EXPECT_EQ(folder.make().state().tasks, expected);
}

// Detection never overwrites a stored id: edits last, a deleted default whose files remain comes
// back at the end, and older definitions keep their place in front.
TEST(TaskDefinitions, TheMergeKeepsStoredIds)
{
    const ProjectTreeFixture tree({{S("package.json"), S(R"({"scripts":{"build":"b","export":"e"}})")}});
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    // Stored before the first listing, so it must stay in front of the defaults that detection
    // appends.
    AgentTaskDefinition custom{S("task_custom"), P, S("Deploy"), S("custom"), S("make"), {}, S("."), {}, {}, 60,
                               true, false, S("low"), true};
    // Differs only in id and project. It must be missing from this project's listings yet still be
    // there in the state at the end.
    AgentTaskDefinition otherProject = custom;
    otherProject.taskId = S("task_other");
    otherProject.projectId = S("00000000-0000-0000-0000-000000000000");
    service.upsertTask(custom);
    service.upsertTask(otherProject);

    const QList<AgentTaskDefinition> first = service.tasks(tree.project);
    ASSERT_EQ(ids(first), (QStringList{S("task_custom"), S("task_") + P + S("_npm_build"), S("task_") + P + S("_npm_export")}));

    // Index 1 is the npm build default and index 2 the export one, as the assertion above
    // established; ASSERT rather than EXPECT keeps at() from running past a shorter list.
    AgentTaskDefinition edited = first.at(1);
    edited.enabled = false;
    edited.args = {S("run"), S("build"), S("--prod")};
    service.upsertTask(edited);
    EXPECT_TRUE(service.deleteTask(first.at(2).taskId));
    // Drops the build script and keeps export. From here the build definition can only come from
    // the store, while export, just deleted, can only come from detection.
    tree.write(S("package.json"), S(R"({"scripts":{"export":"e"}})"));

    const QList<AgentTaskDefinition> second = service.tasks(tree.project);
    EXPECT_EQ(ids(second), ids(first)) << "the deleted export default is back, at the end";
    EXPECT_EQ(second.at(1), edited) << "the edited default stays as edited, though its script is gone";
    EXPECT_EQ(second.at(2), first.at(2));
    // storedTasks gives the same list because the default that came back was stored by tasks(),
    // not just added to its result.
    EXPECT_EQ(ids(service.storedTasks(tree.project)), ids(first));
    // Three definitions of this project plus the one of the other project.
    EXPECT_EQ(service.state().tasks.size(), 4) << "the other project's definition is untouched";
}

TEST(TaskDefinitions, LookupReplaceAndDelete)
{
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    AgentTaskDefinition a{S("task_a"), P, S("A"), S("custom"), S("make"), {}, S("."), {}, {}, 60, true, false, S("low"), true};
    AgentTaskDefinition b = a;
    b.taskId = S("task_b");
    AgentTaskDefinition upper = a;
    // Differs from the first id by case alone, to catch a lookup or deletion that folds case.
    upper.taskId = S("TASK_A");

    EXPECT_FALSE(service.deleteTask(S("task_a")));
    EXPECT_FALSE(QFileInfo::exists(folder.stateFile())) << "deleting nothing saves nothing";

    service.upsertTask(a);
    service.upsertTask(b);
    AgentTaskDefinition renamed = a;
    renamed.name = S("A2");
    // Same id as the first definition, now with b stored after it. A remove and append would give
    // b first, so the order below proves the replacement happens in place.
    service.upsertTask(renamed);
    EXPECT_EQ(service.state().tasks, (QList<AgentTaskDefinition>{renamed, b})) << "replaced in place";
    EXPECT_EQ(service.task(S("task_a")), renamed);
    EXPECT_FALSE(service.task(S("TASK_A"))) << "ids compare exactly";
    EXPECT_EQ(folder.make().state().tasks, service.state().tasks) << "saved";

    // Writers that bypass upsertTask may leave twins: lookup takes the first, delete takes all.
    service.state().tasks = {a, upper, b, renamed};
    // Both a and renamed carry task_a here. The first in list order wins, so the result has the
    // name A and not A2.
    EXPECT_EQ(service.task(S("task_a")), a);
    EXPECT_TRUE(service.deleteTask(S("task_a")));
    EXPECT_EQ(service.state().tasks, (QList<AgentTaskDefinition>{upper, b}));
    // The assignment through state() also reaches the file, since deleteTask saves the list as it
    // then stands.
    EXPECT_EQ(folder.make().state().tasks, (QList<AgentTaskDefinition>{upper, b}));
}

// Lookups by id and by project follow every change the service makes: additions, replacements
// (one moving to another project), deletions from the front, the middle and the end, and a
// change through state().
TEST(TaskDefinitions, LookupsFollowEveryChange)
{
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    QList<CodexProject> projects(3);
    for (CodexProject& project : projects)
        project.id = QUuid::createUuid();
    const auto projectText = [](const CodexProject& project) { return project.id.toString(QUuid::WithoutBraces); };
    // The index sets the id, name and argument, and the second number picks the project. Calling
    // it again with the same index and another project therefore describes the same definition
    // moved.
    const auto made = [&](int index, int project) {
        return AgentTaskDefinition{QStringLiteral("task_%1").arg(index), projectText(projects.at(project)),
                                   QStringLiteral("T%1").arg(index), S("custom"), S("make"), {QStringLiteral("a%1").arg(index)},
                                   S("."), {}, {}, 60, true, false, S("low"), true};
    };
    // Every lookup against a walk of the list as it is.
    const auto expectLookups = [&](const char* step) {
        SCOPED_TRACE(step);
        // Reads through const access, so that the check is not itself one of the changes through
        // state() that this test is about.
        const QList<AgentTaskDefinition>& list = std::as_const(service).state().tasks;
        // Holds only while ids are unique, as they are throughout this test; with twins, the
        // lookup would return the first for both.
        for (const AgentTaskDefinition& definition : list)
            EXPECT_EQ(service.task(definition.taskId), definition);
        EXPECT_FALSE(service.task(S("task_none")));
        for (const CodexProject& project : projects) {
            QList<AgentTaskDefinition> walked;
            // The walk keeps list order, so storedTasks must return a project's definitions in
            // that order too, not just the right set.
            for (const AgentTaskDefinition& definition : list)
                if (definition.projectId == projectText(project))
                    walked.append(definition);
            EXPECT_EQ(service.storedTasks(project), walked);
            EXPECT_EQ(service.storedTaskCount(project), walked.size());
        }
    };

    // The remainder spreads the twelve over three projects, four each: project 0 gets 0, 3, 6 and
    // 9, project 1 gets 1, 4, 7 and 10, project 2 the rest. Neighbours in the list thus belong to
    // different projects.
    for (int index = 0; index < 12; ++index)
        service.upsertTask(made(index, index % 3));
    expectLookups("added");
    // These three are the first, a middle and the last entry, leaving 1, 2, 3, 4, 5, 7, 8, 9 and
    // 10. Entries after a removed one shift down, so a remembered position would now be wrong.
    EXPECT_TRUE(service.deleteTask(S("task_0")));
    EXPECT_TRUE(service.deleteTask(S("task_6")));
    EXPECT_TRUE(service.deleteTask(S("task_11")));
    EXPECT_FALSE(service.deleteTask(S("task_6")));
    expectLookups("deleted");
    // Number 4 was made for project 1, as 4 % 3 is 1, and now goes to project 0. The old project's
    // list and count must lose it while its place in the whole list stays.
    AgentTaskDefinition moved = made(4, 0);
    moved.name = S("moved");
    service.upsertTask(moved);
    // The id task_0 was deleted earlier, so this is an addition at the end, under project 2
    // instead of project 0.
    service.upsertTask(made(0, 2));
    expectLookups("replaced and added again");
    // Removes task_3 and adds task_20 without calling a service method for either. The list has
    // ten entries before and after, so a check of its size alone would not notice the change.
    service.state().tasks.removeAt(2);
    service.state().tasks.append(made(20, 1));
    expectLookups("changed through state()");
    // The last edits went straight into the list, so they are written out before a fresh service
    // is compared with it.
    service.save();
    EXPECT_EQ(folder.make().state().tasks, std::as_const(service).state().tasks);
}

// The definitions of all projects are bounded in number and bytes: past either, upsertTask keeps
// nothing and a project's defaults are left out of its listing, while a replacement that does not
// grow always fits.
TEST(TaskDefinitions, TheDefinitionsOfAllProjectsAreBounded)
{
    const ProjectTreeFixture tree({{S("package.json"), S(R"({"scripts":{"build":"b"}})")}});
    // The store, where a definition is written alone, rather than a file rewritten whole.
    const std::shared_ptr<ModelContainer> container = makeModelContainer(true);
    AgentTaskService service(container);
    // Belongs to a project other than the tree's, which shows that the bounds count definitions
    // across projects.
    AgentTaskDefinition small{S("task_small"), S("elsewhere"), S("n"), S("custom"), S("c"), {}, S("."), {}, {}, 60,
                              true, false, S("low"), true};
    QList<AgentTaskDefinition> many;
    for (qsizetype index = 0; index < AgentTaskService::maxDefinitions; ++index) {
        AgentTaskDefinition other = small;
        other.taskId = QStringLiteral("task_%1").arg(index);
        many.append(other);
    }
    // Fills the list exactly to the limit in one step, past the checks of upsertTask.
    service.state().tasks = many;
    EXPECT_EQ(service.fit(small), AgentTaskService::DefinitionFit::tooMany);
    EXPECT_FALSE(service.upsertTask(small));
    EXPECT_TRUE(service.tasks(tree.project).isEmpty()) << "the npm default is left out";
    // Has the id of a stored definition and a name of the same length, so neither the count nor
    // the bytes grow.
    AgentTaskDefinition renamed = many.first();
    renamed.name = S("m");
    EXPECT_TRUE(service.upsertTask(renamed)) << "a replacement adds none";
    // Frees one place, which the definition refused above then takes.
    EXPECT_TRUE(service.deleteTask(many.last().taskId));
    EXPECT_TRUE(service.upsertTask(small));

    // Bytes, under a bound of 1,000 here: one definition holding all but 100 of them.
    service.setDefinitionLimits(AgentTaskService::maxDefinitions, 1000);
    AgentTaskDefinition large = small;
    large.taskId = S("task_large");
    // The empty argument is put in before measuring, so that whatever an argument itself adds to
    // the size is already counted when its length is worked out.
    large.args = {QString()};
    // The text fills the definition up to 900 bytes, each letter a taking one. With a bound of
    // 1,000 this leaves exactly 100.
    large.args.first() = QString(1000 - AgentTaskService::definitionBytes(large) - 100, QLatin1Char('a'));
    service.state().tasks = {large};
    AgentTaskDefinition fits = small;
    fits.taskId = S("task_fits");
    // The name is emptied first so that the next line measures everything but the name, then fills
    // the remainder up to 100 bytes.
    fits.name = QString();
    fits.name = QString(100 - AgentTaskService::definitionBytes(fits), QLatin1Char('n'));
    ASSERT_EQ(AgentTaskService::definitionBytes(fits), 100);
    AgentTaskDefinition over = fits;
    // Swaps one letter n for U+00E9, which is still one UTF-16 unit but two bytes in UTF-8. The
    // size becomes 101, and 900 + 101 is one over the bound.
    over.name[0] = QChar(0x00e9);
    EXPECT_EQ(service.fit(over), AgentTaskService::DefinitionFit::tooManyBytes) << "bytes counted as UTF-8";
    EXPECT_FALSE(service.upsertTask(over));
    // 900 + 100 is exactly 1,000, so a total equal to the bound is accepted.
    EXPECT_TRUE(service.upsertTask(fits));
    // One letter more makes 901, and 901 + 100 is over the bound, so even a replacement is refused
    // when it grows past it.
    AgentTaskDefinition grown = large;
    grown.name.append(QLatin1Char('x'));
    EXPECT_FALSE(service.upsertTask(grown));
    AgentTaskDefinition shrunk = large;
    // One letter less in the argument and one more in the name keep the size at 900, so the total
    // stays at the bound.
    shrunk.args.first().chop(1);
    shrunk.name.append(QLatin1Char('x'));
    EXPECT_TRUE(service.upsertTask(shrunk)) << "the same bytes again fit";
    EXPECT_TRUE(service.deleteTask(fits.taskId));
    // With only the 900 bytes left, replacing them by 901 fits. fit() just answers, so the stored
    // definition is still the shrunk one.
    EXPECT_EQ(service.fit(grown), AgentTaskService::DefinitionFit::fits) << "a deletion gives its bytes back";
    EXPECT_TRUE(service.upsertTask(fits));
    // A fresh service on the container finds the two accepted definitions in order and no trace of
    // the refused ones.
    EXPECT_EQ(AgentTaskService(container).state().tasks, (QList<AgentTaskDefinition>{shrunk, fits}));
}

// The parameters are the fields that the choice of a task turns on; the rest are fixed alike for
// all of them.
AgentTaskDefinition stored(const QString& id, const QString& name, const QString& type, const QString& command,
                           bool enabled = true, bool allowMobileRun = true)
{
    return {id, P, name, type, command, {}, S("."), {}, {}, 600, allowMobileRun, false, S("low"), enabled};
}

struct CommandRow {
    const char* name;
    QString command;
    // May be empty, in which case the common task list is used as it is.
    std::function<void(QList<AgentTaskDefinition>&)> change;
    // The id of the chosen task, or nothing when the command must choose none.
    std::optional<QString> expected;
};

class CommandChoice : public ::testing::TestWithParam<CommandRow> {};

TEST_P(CommandChoice, PicksTheDefinition)
{
    const ProjectTreeFixture tree;
    ServiceFolder folder;
    AgentTaskService service = folder.make();
    // The list is laid out so that a wrong rule picks a wrong task. The Gradle task precedes the
    // Flutter one, so preferring Flutter cannot pass by position, and the custom task has one
    // keyword as its name and another as its command, so it would catch a keyword wrongly treated
    // as text.
    QList<AgentTaskDefinition> tasks{
        stored(S("gradle"), S("Android Debug Build"), S("android"), S("./gradlew")),
        stored(S("flutter"), S("Flutter Android Debug Build"), S("android"), S("flutter")),
        stored(S("preview"), S("WeChat Mini Program preview"), S("wechat"), S("node")),
        stored(S("upload"), S("WeChat Mini Program upload"), S("wechat"), S("node"), false),
        stored(S("npmBuild"), S("npm build"), S("npm"), S("npm"), true, false),
        stored(S("custom"), S("mini-program-upload"), S("custom"), S("install-to-phone")),
    };
    AgentTaskDefinition elsewhere = stored(S("elsewhere"), S("deploy"), S("custom"), S("deploy"));
    elsewhere.projectId = S("00000000-0000-0000-0000-000000000000");
    // Stands first, so a search that ignored the project would find it for the command deploy.
    tasks.prepend(elsewhere);
    // Calling an empty std::function throws, and most rows leave it empty.
    if (GetParam().change)
        GetParam().change(tasks);
    service.state().tasks = tasks;

    const std::optional<AgentTaskDefinition> chosen = service.preauthorizedTask(tree.project, GetParam().command);
    EXPECT_EQ(chosen ? std::optional<QString>(chosen->taskId) : std::nullopt, GetParam().expected);
}

// The returned function holds its own QString of the id. It clears only enabled, so the task can
// still be matched by type, name or command.
const auto disable = [](const char* id) {
    return [id = QString::fromUtf8(id)](QList<AgentTaskDefinition>& tasks) {
        for (AgentTaskDefinition& task : tasks)
            if (task.taskId == id)
                task.enabled = false;
    };
};

// A keyword counts only as the entire command, in either case, and then needs a suitable task:
// with upload disabled, MINI-PROGRAM-UPLOAD gives none although the custom task has that name.
// Other text is trimmed and must equal a task's name, type or command, or go on with a blank or
// colon after it, so android matches and androids does not. A leading blank turns install-to-phone
// into text, which finds the custom task by its command. Text matches ignore enabled and
// allowMobileRun, as the disabled Gradle task and npmBuild show.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandChoice,
    ::testing::Values(
        CommandRow{"installPrefersFlutter", S("Install-To-Phone"), {}, S("flutter")},
        CommandRow{"installFallsBackToAnyAndroid", S("install-to-phone"), disable("flutter"), S("gradle")},
        CommandRow{"installNeedsAPhoneRunnableTask", S("install-to-phone"),
                   [](QList<AgentTaskDefinition>& tasks) {
                       // Covers both Android tasks, so neither the preferred one nor the fallback
                       // remains. The custom task's command equals the keyword, yet it must not be
                       // chosen.
                       for (AgentTaskDefinition& task : tasks)
                           if (task.type == QStringLiteral("android"))
                               task.allowMobileRun = false;
                   },
                   std::nullopt},
        CommandRow{"aBlankBeforeTheKeywordMakesItText", S(" install-to-phone"), {}, S("custom")},
        CommandRow{"previewKeyword", S("mini-program-preview"), {}, S("preview")},
        CommandRow{"uploadKeywordNeverFallsToText", S("MINI-PROGRAM-UPLOAD"), {}, std::nullopt},
        CommandRow{"uploadAsTextMatchesTheName", S("\n mini-program-upload\t"), {}, S("custom")},
        CommandRow{"textKeyFollowedByBlank", S("npm build --watch"), {}, S("npmBuild")},
        CommandRow{"textKeyFollowedByColon", S("NPM BUILD:web"), {}, S("npmBuild")},
        CommandRow{"textMatchesADisabledTaskByType", S("android"), disable("gradle"), S("gradle")},
        CommandRow{"aLongerWordIsNoMatch", S("androids"), {}, std::nullopt},
        CommandRow{"otherProjectsAreNotSearched", S("deploy"), {}, std::nullopt}),
    [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

} // namespace
