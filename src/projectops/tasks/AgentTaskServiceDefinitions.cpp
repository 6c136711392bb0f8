/*
 * Keeps the task definitions of the projects: it derives default builds from what lies in a
 * project folder, stores those whose id is new, and looks up, replaces, deletes and matches
 * definitions. The list m_state.tasks holds the definitions, while m_definitionIndex holds
 * positions in that list and a byte total, so the two change in step or the index is reset.
 * Lookups and changes pass through definitionIndex(), which throws while the stored definitions
 * are unreadable; the two listing calls therefore try to load them first. A change is made in
 * memory, announced to the storage and then saved, and a failed save undoes it and throws.
 */
#include "core/text/GraphemeText.h"
#include "projectops/IdentifierSegment.h"
#include "projectops/PackageManifest.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Defaults are stored under this spelling and the index is searched with it, so a change to one
// side alone would leave a project's tasks unlisted.
QString projectIdText(const CodexProject& project)
{
    return project.id.toString(QUuid::WithoutBraces).toLower();
}

// Existence only, following links: a plain file named "android" counts as much as a folder.
bool exists(const QDir& folder, const QString& name)
{
    return QFileInfo::exists(folder.filePath(name));
}

// The folders that may hold a mobile app, in the order they are looked at, each with the cwd
// its tasks run in.
struct CandidateFolder {
    // Empty stands for the project folder itself.
    QString relativePath;
    QString cwd;
};

// The order outlives the scan: new defaults are appended in it, and lookups take the first fit, so
// of two added together the root's app comes before one in "mobile".
const QList<CandidateFolder>& candidateFolders()
{
    static const QList<CandidateFolder> folders{
        {QString(), QStringLiteral(".")},
        {QStringLiteral("android"), QStringLiteral("android")},
        {QStringLiteral("app"), QStringLiteral("app")},
        {QStringLiteral("mobile"), QStringLiteral("mobile")},
        {QStringLiteral("apps/mobile"), QStringLiteral("apps/mobile")},
        {QStringLiteral("packages/mobile"), QStringLiteral("packages/mobile")},
    };
    return folders;
}

// Tells apart the same build found in two folders: "Android Debug Build" at the root, "Android
// Debug Build (apps/mobile)" below it.
QString withFolder(const QString& name, const QString& cwd)
{
    return cwd == QStringLiteral(".") ? name : name + QStringLiteral(" (") + cwd + QLatin1Char(')');
}

// The id depends on the project and the folder alone, so a later scan makes the same id and finds
// the stored definition instead of adding a second one. The values fill the fields by position and
// must follow their order.
AgentTaskDefinition flutterDefault(const QString& projectId, const QString& cwd)
{
    return {QStringLiteral("task_") + projectId + QStringLiteral("_flutter_android_debug_") + identifierSegment(cwd),
            projectId,
            withFolder(QStringLiteral("Flutter Android Debug Build"), cwd),
            QStringLiteral("android"),
            QStringLiteral("flutter"),
            {QStringLiteral("build"), QStringLiteral("apk"), QStringLiteral("--debug")},
            cwd,
            {},
            {QStringLiteral("build/app/outputs/flutter-apk/*.apk")},
            900,
            true,
            false,
            QStringLiteral("low"),
            true};
}

// The command is relative to cwd, which is why detectedDefaults() asks for "gradlew" in that very
// folder. The glob starts with "**" because the module that builds the package may have any name.
AgentTaskDefinition gradleDefault(const QString& projectId, const QString& cwd)
{
    return {QStringLiteral("task_") + projectId + QStringLiteral("_android_debug_") + identifierSegment(cwd),
            projectId,
            withFolder(QStringLiteral("Android Debug Build"), cwd),
            QStringLiteral("android"),
            QStringLiteral("./gradlew"),
            {QStringLiteral("assembleDebug")},
            cwd,
            {},
            {QStringLiteral("**/build/outputs/apk/debug/*.apk")},
            900,
            true,
            false,
            QStringLiteral("low"),
            true};
}

// Runs at the root, the one folder whose package scripts are read. A script "build:web" becomes
// the task "npm build:web" with the arguments "run" and "build:web".
AgentTaskDefinition npmDefault(const QString& projectId, const QString& script)
{
    return {QStringLiteral("task_") + projectId + QStringLiteral("_npm_") + identifierSegment(script),
            projectId,
            QStringLiteral("npm ") + script,
            QStringLiteral("npm"),
            QStringLiteral("npm"),
            {QStringLiteral("run"), script},
            QStringLiteral("."),
            {},
            {QStringLiteral("**/*.log")},
            900,
            false,
            true,
            QStringLiteral("medium"),
            true};
}

// The script stays part of the name because preauthorizedTask() searches the name for "preview" or
// "upload". The "_wechat_" in the id keeps it apart from the npm default of the same script:
// "build:preview" can yield both.
AgentTaskDefinition weChatDefault(const QString& projectId, const QString& script)
{
    return {QStringLiteral("task_") + projectId + QStringLiteral("_wechat_") + identifierSegment(script),
            projectId,
            QStringLiteral("WeChat Mini Program ") + script,
            QStringLiteral("wechat"),
            QStringLiteral("npm"),
            {QStringLiteral("run"), script},
            QStringLiteral("."),
            {},
            {QStringLiteral("**/*qrcode*.png"), QStringLiteral("**/*qr*.png"), QStringLiteral("**/*.log")},
            600,
            true,
            true,
            QStringLiteral("medium"),
            true};
}

// The word must be the whole name or end at a colon, in this exact case: "build" and "build:web"
// count, "builder", "prebuild" and "Build" do not.
bool isNpmBuildScript(const QString& name)
{
    static const QStringList words{QStringLiteral("build"), QStringLiteral("generate"), QStringLiteral("export")};
    for (const QString& word : words) {
        if (name == word || name.startsWith(word + QLatin1Char(':')))
            return true;
    }
    return false;
}

// Looser than the build test: the word may stand anywhere and in any case, so "mp:Upload" counts.
bool isWeChatScript(const QString& name)
{
    const QString lower = name.toLower();
    return lower.contains(QStringLiteral("preview")) || lower.contains(QStringLiteral("upload"));
}

// Every default the folder calls for now, in the order they are merged.
QList<AgentTaskDefinition> detectedDefaults(const CodexProject& project)
{
    // Works from the disk and its argument alone and touches no state of the service, which lets
    // readTasks() run it on another thread.
    const QString projectId = projectIdText(project);
    const QDir root(project.canonicalPath);
    QList<AgentTaskDefinition> made;
    for (const CandidateFolder& candidate : candidateFolders()) {
        const QDir folder(candidate.relativePath.isEmpty() ? root.path() : root.filePath(candidate.relativePath));
        // One app can yield two defaults. With pubspec.yaml and android at the root, and
        // build.gradle and gradlew inside android, the root gives a Flutter task and the "android"
        // candidate a Gradle task.
        if (exists(folder, QStringLiteral("pubspec.yaml")) && exists(folder, QStringLiteral("android")))
            made.append(flutterDefault(projectId, candidate.cwd));
        // Any one of the four build files will do, but without the wrapper beside it there is
        // nothing the task could start.
        const bool hasGradleFile = exists(folder, QStringLiteral("settings.gradle"))
            || exists(folder, QStringLiteral("settings.gradle.kts")) || exists(folder, QStringLiteral("build.gradle"))
            || exists(folder, QStringLiteral("build.gradle.kts"));
        if (hasGradleFile && exists(folder, QStringLiteral("gradlew")))
            made.append(gradleDefault(projectId, candidate.cwd));
    }
    // Without a readable manifest there are no npm or WeChat tasks, yet the Android ones found
    // above still stand.
    const std::optional<QMap<QString, QString>> scripts = AgentTaskService::packageScripts(root.path(), root.path());
    if (!scripts)
        return made;
    const QStringList names = sortedByCodePoint(scripts->keys());
    for (const QString& name : names) {
        if (isNpmBuildScript(name))
            made.append(npmDefault(projectId, name));
    }
    if (exists(root, QStringLiteral("project.config.json"))) {
        for (const QString& name : names) {
            if (isWeChatScript(name))
                made.append(weChatDefault(projectId, name));
        }
    }
    return made;
}

// Both texts must be in lower case already. The key has to end where a blank or colon begins:
// "npm" fits "npm", "npm run build" and "npm:build", but not "npmx".
bool matchesKey(const QString& text, const QString& key)
{
    return text == key || text.startsWith(key + QLatin1Char(' ')) || text.startsWith(key + QLatin1Char(':'));
}

} // namespace

// The load comes first because adding defaults throws while definitions are unread, and the
// listing last so that it shows what was just added. Listing can therefore write to the store, and
// throw when a save fails. The folder is scanned on the calling thread; readTasks() avoids that.
QList<AgentTaskDefinition> AgentTaskService::tasks(const CodexProject& project)
{
    readUnreadDefinitions();
    addMissingDefaults(detectedDefaults(project));
    return storedTasks(project);
}

// The project is taken by value, since the caller's object may be gone when the coroutine resumes.
QCoro::Task<QList<AgentTaskDefinition>> AgentTaskService::readTasks(CodexProject project)
{
    QFuture<QList<AgentTaskDefinition>> detecting = QtConcurrent::run([project] { return detectedDefaults(project); });
    const QList<AgentTaskDefinition> made = co_await detecting;
    // State is looked at only after the wait, as other calls may have changed it meanwhile. A
    // default that one of them added is then found by its id and not written again.
    readUnreadDefinitions();
    addMissingDefaults(made);
    co_return storedTasks(project);
}

// A stored definition wins over the default of the same id, so changes made to it survive later
// listings. A deleted default returns with the next listing while the folder still calls for it;
// storing it as not enabled keeps it from running.
void AgentTaskService::addMissingDefaults(const QList<AgentTaskDefinition>& defaults)
{
    for (const AgentTaskDefinition& made : defaults) {
        // Past the bounds of all projects a default is left out, and the listing goes on.
        if (!task(made.taskId))
            upsertTask(made);
    }
}

// Counts the UTF-8 bytes of the texts, not the numbers and flags: the arguments "run" and "build"
// add 8. The index adds and subtracts by this same measure, so its running total equals a fresh
// count.
qint64 AgentTaskService::definitionBytes(const AgentTaskDefinition& definition)
{
    qint64 bytes = 0;
    for (const QString* text : {&definition.taskId, &definition.projectId, &definition.name, &definition.type,
                                &definition.command, &definition.cwd, &definition.riskLevel})
        bytes += utf8ByteCount(*text);
    for (const QString& argument : definition.args)
        bytes += utf8ByteCount(argument);
    for (auto entry = definition.env.constBegin(); entry != definition.env.constEnd(); ++entry)
        bytes += utf8ByteCount(entry.key()) + utf8ByteCount(entry.value());
    for (const QString& glob : definition.artifactGlobs)
        bytes += utf8ByteCount(glob);
    return bytes;
}

// A failed load changes nothing here, and the next listing tries again.
void AgentTaskService::readUnreadDefinitions()
{
    if (m_storage->definitionsReadable())
        return;
    // Nothing could be listed or changed meanwhile, so the state holds no definition.
    if (std::optional<QList<AgentTaskDefinition>> definitions = m_storage->loadDefinitions()) {
        m_state.tasks = std::move(*definitions);
        // The index holds positions in the list just replaced.
        m_definitionIndex.reset();
    }
}

const AgentTaskService::DefinitionIndex& AgentTaskService::definitionIndex() const
{
    // Checked before the index is used or built: an unreadable table must not pass for a project
    // without tasks.
    if (!m_storage->definitionsReadable()) {
        m_logger.error("task-store.definitions.unreadable", {{"table", QStringLiteral("AgentTaskDefinitionRecord")}});
        throw ModelStoreError(ModelStoreError::Kind::operationFailed,
                              QStringLiteral("AgentTaskDefinitionRecord could not be read"));
    }
    // Built on first use after a start or a reset, then kept current by the changes themselves.
    if (!m_definitionIndex) {
        DefinitionIndex& index = m_definitionIndex.emplace(DefinitionIndex{});
        for (qsizetype position = 0; position < m_state.tasks.size(); ++position) {
            const AgentTaskDefinition& definition = m_state.tasks.at(position);
            // For a repeated id the first definition is the one found, but all of them are listed
            // and counted. The ids A, B, A give A at 0 and B at 1, while the project lists 0, 1
            // and 2.
            if (index.byId.contains(definition.taskId))
                index.repeatsAnId = true;
            else
                index.byId.insert(definition.taskId, position);
            index.byProject[definition.projectId].append(position);
            index.bytes += definitionBytes(definition);
        }
    }
    return *m_definitionIndex;
}

AgentTaskService::DefinitionFit AgentTaskService::fit(const AgentTaskDefinition& definition) const
{
    const DefinitionIndex& index = definitionIndex();
    const auto found = index.byId.constFind(definition.taskId);
    const qint64 added = definitionBytes(definition);
    qint64 replaced = 0;
    // The count limit concerns new ids only; a replacement leaves the number as it is.
    if (found == index.byId.cend()) {
        if (m_state.tasks.size() >= m_definitionLimit)
            return DefinitionFit::tooMany;
    } else {
        replaced = definitionBytes(m_state.tasks.at(*found));
    }
    // A replacement that does not grow passes even above the limit. With a limit of 100 and a
    // total of 120, going from 30 bytes to 20 fits, while going from 20 to 30 does not.
    if (added > replaced && index.bytes - replaced + added > m_definitionByteLimit)
        return DefinitionFit::tooManyBytes;
    return DefinitionFit::fits;
}

// Positions are kept ascending, so the tasks come out in the order of the whole list.
QList<AgentTaskDefinition> AgentTaskService::storedTasks(const CodexProject& project) const
{
    QList<AgentTaskDefinition> result;
    for (const qsizetype position : definitionIndex().byProject.value(projectIdText(project)))
        result.append(m_state.tasks.at(position));
    return result;
}

// Counts what is stored, without copying definitions or adding defaults.
qsizetype AgentTaskService::storedTaskCount(const CodexProject& project) const
{
    const DefinitionIndex& index = definitionIndex();
    const auto found = index.byProject.constFind(projectIdText(project));
    return found == index.byProject.cend() ? 0 : found->size();
}

// Returns a copy, which stays valid when the list changes later.
std::optional<AgentTaskDefinition> AgentTaskService::task(const QString& taskId) const
{
    const DefinitionIndex& index = definitionIndex();
    const auto found = index.byId.constFind(taskId);
    if (found == index.byId.cend())
        return std::nullopt;
    return m_state.tasks.at(*found);
}

// False means a limit refused the definition and nothing changed; a failed save throws instead.
bool AgentTaskService::upsertTask(const AgentTaskDefinition& definition)
{
    if (fit(definition) != DefinitionFit::fits)
        return false;
    // Present for certain, since fit() has just built or used it.
    DefinitionIndex& index = *m_definitionIndex;
    const auto found = index.byId.constFind(definition.taskId);
    // What the change replaced, put back should its save fail.
    const bool appended = found == index.byId.cend();
    const qsizetype position = appended ? m_state.tasks.size() : *found;
    const std::optional<AgentTaskDefinition> previous =
        appended ? std::nullopt : std::optional<AgentTaskDefinition>(m_state.tasks.at(position));
    if (found == index.byId.cend()) {
        // The size before the append is the new position: with three stored, the fourth gets 3.
        // Appending first would put both entries one too high.
        index.byId.insert(definition.taskId, m_state.tasks.size());
        index.byProject[definition.projectId].append(m_state.tasks.size());
        m_state.tasks.append(definition);
    } else {
        const qsizetype position = *found;
        AgentTaskDefinition& stored = m_state.tasks[position];
        // Only a change of project touches byProject, as the position itself stays.
        if (stored.projectId != definition.projectId) {
            QList<qsizetype>& before = index.byProject[stored.projectId];
            before.removeOne(position);
            if (before.isEmpty())
                index.byProject.remove(stored.projectId);
            // Looked up only after the removal above, because changing the hash can invalidate
            // references into it.
            QList<qsizetype>& after = index.byProject[definition.projectId];
            // Inserted in its sorted place, so 4 put into 1, 6 gives 1, 4, 6. At the end it would
            // be listed in another order than after a rebuild of the index.
            after.insert(std::lower_bound(after.cbegin(), after.cend(), position) - after.cbegin(), position);
        }
        // The old size must be taken before the definition is overwritten.
        index.bytes -= definitionBytes(stored);
        stored = definition;
    }
    index.bytes += definitionBytes(definition);
    m_storage->definitionChanged(definition.taskId, definition);
    if (!save()) {
        if (appended)
            m_state.tasks.removeAt(position);
        else
            m_state.tasks[position] = *previous;
        // Always throws, so a change that was not saved never reaches the return below.
        definitionChangeFailed(definition.taskId, previous);
    }
    return true;
}

// Last step of a failed change; the caller has put the list back already. The index is dropped
// rather than undone, and the storage is told again what the id holds, which is nothing for a
// definition that was new.
void AgentTaskService::definitionChangeFailed(const QString& taskId, const std::optional<AgentTaskDefinition>& kept)
{
    m_definitionIndex.reset();
    m_storage->definitionChanged(taskId, kept);
    throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("AgentTaskDefinitionRecord was not saved"));
}

bool AgentTaskService::deleteTask(const QString& taskId)
{
    // An unknown id returns false before anything is changed or saved.
    const DefinitionIndex& index = definitionIndex();
    const auto found = index.byId.constFind(taskId);
    if (found == index.byId.cend())
        return false;
    // Put back should the save fail; a removal comes from the desktop, seldom.
    const QList<AgentTaskDefinition> before = m_state.tasks;
    const AgentTaskDefinition removedDefinition = m_state.tasks.at(*found);
    // With repeated ids several positions may go at once, which the shift by one below cannot
    // express, so the index is rebuilt on next use.
    if (index.repeatsAnId) {
        m_state.tasks.removeIf([&](const AgentTaskDefinition& stored) { return stored.taskId == taskId; });
        m_definitionIndex.reset();
    } else {
        // Every definition after the one removed moves up by one.
        const qsizetype position = *found;
        DefinitionIndex& changed = *m_definitionIndex;
        // Refers into the list, so the list itself is shortened last.
        const AgentTaskDefinition& removed = m_state.tasks.at(position);
        changed.bytes -= definitionBytes(removed);
        QList<qsizetype>& project = changed.byProject[removed.projectId];
        project.removeOne(position);
        if (project.isEmpty())
            changed.byProject.remove(removed.projectId);
        changed.byId.remove(taskId);
        // After position 2 of five is removed, 3 becomes 2 and 4 becomes 3, while 0 and 1 stay.
        // Both maps need the same shift, or lookups would return the neighbouring task.
        for (qsizetype& later : changed.byId) {
            if (later > position)
                --later;
        }
        for (QList<qsizetype>& positions : changed.byProject) {
            for (qsizetype& later : positions) {
                if (later > position)
                    --later;
            }
        }
        m_state.tasks.removeAt(position);
    }
    m_storage->definitionChanged(taskId, std::nullopt);
    if (!save()) {
        m_state.tasks = before;
        definitionChangeFailed(taskId, removedDefinition);
    }
    return true;
}

std::optional<AgentTaskDefinition> AgentTaskService::preauthorizedTask(const CodexProject& project,
                                                                       const QString& command) const
{
    // Only what is already stored is considered; no folder is scanned here.
    QList<AgentTaskDefinition> candidates = storedTasks(project);
    candidates.removeIf([](const AgentTaskDefinition& definition) {
        return !definition.enabled || !definition.allowMobileRun;
    });
    // Takes the first fit in stored order. The word must be in lower case, as only the name is
    // converted, and an empty word accepts any name of the type.
    const auto first = [&](const QString& type, const QString& nameWord) -> std::optional<AgentTaskDefinition> {
        for (const AgentTaskDefinition& definition : candidates) {
            if (definition.type == type && (nameWord.isEmpty() || definition.name.toLower().contains(nameWord)))
                return definition;
        }
        return std::nullopt;
    };
    const QString keyword = command.toLower();
    if (keyword == QStringLiteral("install-to-phone")) {
        // Flutter and plain Gradle defaults share the type "android". The name decides for Flutter
        // even when the Gradle task is stored earlier.
        if (auto flutter = first(QStringLiteral("android"), QStringLiteral("flutter")))
            return flutter;
        return first(QStringLiteral("android"), QString());
    }
    // When no task fits, the answer is nothing; the general match below is not tried.
    if (keyword == QStringLiteral("mini-program-preview"))
        return first(QStringLiteral("wechat"), QStringLiteral("preview"));
    if (keyword == QStringLiteral("mini-program-upload"))
        return first(QStringLiteral("wechat"), QStringLiteral("upload"));
    return matchingTask(project, command);
}

// The order of definitions outranks the kind of match: an earlier one that fits by its type is
// taken before a later one that fits by its full name.
std::optional<AgentTaskDefinition> AgentTaskService::matchingTask(const CodexProject& project,
                                                                  const QString& command) const
{
    const QString text = command.trimmed().toLower();
    for (const AgentTaskDefinition& definition : storedTasks(project)) {
        for (const QString& key : {definition.name, definition.command, definition.type}) {
            if (matchesKey(text, key.toLower()))
                return definition;
        }
    }
    return std::nullopt;
}

// Nothing means the manifest could not be had; a manifest without scripts may give an empty map
// instead.
std::optional<QMap<QString, QString>> AgentTaskService::packageScripts(const QString& folder,
                                                                      const QString& projectFolder)
{
    std::optional<PackageManifest> manifest = PackageManifest::read(folder, projectFolder);
    if (!manifest)
        return std::nullopt;
    return std::move(manifest->scripts);
}
