/*
 * Lists a project's web servers from its files alone. webBackends first asks configBackends for an
 * explicit list and, when it gets one, returns it without opening a package manifest. Otherwise it
 * walks packageFolders and serverScripts in their written order, infers a port for each script it
 * finds and builds a URL on the LAN host. Both routes end in uniqueBackends, so the order of
 * discovery decides which of two servers with one URL is kept and which ones fall past the limit.
 */
#include "projectops/AgentWebBackendService.h"

#include "core/json/JSONObjectReader.h"
#include "core/settings/LANAddresses.h"
#include "projectops/IdentifierSegment.h"
#include "projectops/PackageManifest.h"
#include "projectops/ProjectFileReader.h"
#include "workspace/catalogue/CodexProject.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

namespace {

QString projectIdText(const CodexProject& project)
{
    return project.id.toString(QUuid::WithoutBraces).toLower();
}

const QStringList configFileNames{QStringLiteral(".tallowby.json"), QStringLiteral("tallowby.json")};

// The order is a precedence. If the project folder and "web" both have a "dev" script running
// plain "vite", both give port 5173 and so the same URL, and just the project folder's entry is
// kept.
const QStringList packageFolders{
    QStringLiteral("."),          QStringLiteral("web"),        QStringLiteral("frontend"),
    QStringLiteral("client"),     QStringLiteral("admin"),      QStringLiteral("apps/web"),
    QStringLiteral("apps/admin"), QStringLiteral("apps/admin-web"), QStringLiteral("apps/frontend"),
    QStringLiteral("packages/web"),
};

// Order counts here too: when "dev" and "start" of one folder lead to the same port, "dev" is the
// one listed.
const QStringList serverScripts{QStringLiteral("dev"), QStringLiteral("start"), QStringLiteral("serve"),
                                QStringLiteral("preview")};

// "\s" is any Unicode white space; the digits are ASCII.
const QList<QRegularExpression>& portPatterns()
{
    // The list order ranks the sources: a port flag beats an assignment wherever each stands, so
    // "PORT=4000 vite --port 5000" gives 5000. The list is built on the first call, and C++ makes
    // that initialisation happen once even when several threads arrive together.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const char* pattern : {R"((?:--port|-p)\s+([0-9]{2,5}))",
                                    R"((?:PORT|VITE_PORT|NUXT_PORT|HOST_PORT)\s*=\s*([0-9]{2,5}))",
                                    R"((?:--listen|--host)\s+[^:\s]+:([0-9]{2,5}))",
                                    R"((?:localhost|127\.0\.0\.1|0\.0\.0\.0):([0-9]{2,5}))"})
            list.append(QRegularExpression(QString::fromLatin1(pattern),
                                           QRegularExpression::UseUnicodePropertiesOption));
        return list;
    }();
    return patterns;
}

// The port a tool listens on when the command line names none.
std::optional<int> defaultPort(const QString& command, const QString& scriptName)
{
    // The tests look for a tool's name anywhere in the lower-cased command, so "npx vite" counts
    // as well as "vite". When several names appear, the earlier test wins.
    const QString lower = command.toLower();
    if (lower.contains(QStringLiteral("vite")))
        return scriptName == QStringLiteral("preview") ? 4173 : 5173;
    if (lower.contains(QStringLiteral("next")) || lower.contains(QStringLiteral("nuxt")))
        return 3000;
    if (lower.contains(QStringLiteral("astro")))
        return 4321;
    if (lower.contains(QStringLiteral("webpack-dev-server")) || lower.contains(QStringLiteral("vue-cli-service")))
        return 8080;
    if (lower.contains(QStringLiteral("ng serve")))
        return 4200;
    // With no known tool there is no port, and webBackends then leaves the script out.
    return std::nullopt;
}

// The scheme is judged on the text as written: "HTTP://" does not pass, though a parser would
// lower-case it.
bool isWebURL(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // Whatever precedes the first colon is taken as the scheme, so "localhost:3000" is refused:
    // its scheme would be "localhost".
    const QStringView scheme = QStringView(text).left(colon);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    // A URL can be valid without naming a host, as "http:/path" is, so the host is checked
    // separately.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// A file that is missing, malformed or not an object at the top gives the same empty result, which
// lets configBackends simply try the next name.
std::optional<QJsonObject> readJSONObject(const QString& path, const QString& projectFolder)
{
    const std::optional<QByteArray> bytes = ProjectFileReader::read(path, projectFolder);
    if (!bytes)
        return std::nullopt;
    try {
        const QJsonValue value = parseJSON(*bytes);
        if (value.isObject())
            return value.toObject();
    } catch (const JSONDecodeError&) {
    }
    return std::nullopt;
}

// A missing key and a value of another type look alike to the caller: "name": 5 is treated as no
// name, not as an error.
std::optional<QString> stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

// An empty function tests false, which is how the default argument selects the system lookup. The
// source is stored, not called, so addresses are looked up afresh whenever lanHost runs.
AgentWebBackendService::AgentWebBackendService(LANAddresses lanAddresses)
    : m_lanAddresses(lanAddresses ? std::move(lanAddresses) : LANAddresses([] { return privateLANIPv4Addresses(); }))
{
}

QList<AgentWebBackend> AgentWebBackendService::webBackends(const CodexProject& project) const
{
    // configBackends returns nothing instead of an empty list, so a configuration without a usable
    // entry still falls through to the manifests.
    if (std::optional<QList<AgentWebBackend>> configured = configBackends(project))
        return *configured;

    const QString projectId = projectIdText(project);
    const QDir root(project.canonicalPath);
    QList<AgentWebBackend> found;
    for (const QString& folder : packageFolders) {
        const std::optional<PackageManifest> manifest =
            PackageManifest::read(folder == QStringLiteral(".") ? root.path() : root.filePath(folder), root.path());
        if (!manifest)
            continue;
        for (const QString& script : serverScripts) {
            const auto command = manifest->scripts.constFind(script);
            if (command == manifest->scripts.constEnd())
                continue;
            // A script whose port cannot be told is skipped, because the URL below cannot be built
            // without one.
            const std::optional<int> port = inferredPort(*command, script);
            if (!port)
                continue;
            AgentWebBackend backend;
            backend.url = QStringLiteral("http://") + lanHost() + QLatin1Char(':') + QString::number(*port);
            // Folder "apps/web", script "dev" and port 5173 end the id in "_apps_web_dev_5173".
            // The port is part of the id, so changing it gives the server a new id.
            backend.backendId = QStringLiteral("backend_") + projectId + QLatin1Char('_') + identifierSegment(folder)
                + QLatin1Char('_') + identifierSegment(script) + QLatin1Char('_') + QString::number(*port);
            backend.projectId = projectId;
            // A package named "shop" gives "shop dev"; without a package name, folder "web" gives
            // "web dev" and the project folder just "dev".
            if (manifest->name)
                backend.name = *manifest->name + QLatin1Char(' ') + script;
            else
                backend.name = folder == QStringLiteral(".") ? script : folder + QLatin1Char(' ') + script;
            backend.cwd = folder;
            backend.source = QStringLiteral("package");
            found.append(backend);
        }
    }
    return uniqueBackends(found);
}

std::optional<QList<AgentWebBackend>> AgentWebBackendService::configBackends(const CodexProject& project) const
{
    const QDir root(project.canonicalPath);
    for (const QString& fileName : configFileNames) {
        const std::optional<QJsonObject> file = readJSONObject(root.filePath(fileName), root.path());
        if (!file)
            continue;
        const QJsonValue list = file->value(QStringLiteral("webBackends"));
        if (!list.isArray())
            continue;
        const QJsonArray entries = list.toArray();
        // One entry that is not an object rejects the whole file, while an object with an unusable
        // URL loses only itself. An empty array passes this test, yields no backend below and so
        // also leads to the next file.
        const bool allObjects =
            std::all_of(entries.begin(), entries.end(), [](const QJsonValue& entry) { return entry.isObject(); });
        if (!allObjects)
            continue;
        QList<AgentWebBackend> backends;
        // The index counts refused entries too, so fallback names follow the position in the file:
        // if entry 0 is refused, an unnamed entry 1 is still "Web Backend 2".
        for (qsizetype index = 0; index < entries.size(); ++index) {
            if (std::optional<AgentWebBackend> backend = configBackend(index, entries.at(index).toObject(), project))
                backends.append(*backend);
        }
        if (!backends.isEmpty())
            return uniqueBackends(backends);
    }
    return std::nullopt;
}

std::optional<AgentWebBackend> AgentWebBackendService::configBackend(qsizetype index, const QJsonObject& entry,
                                                                     const CodexProject& project)
{
    // The URL is the one member an entry must have. It is neither trimmed nor rewritten, so a
    // leading space makes the scheme check fail.
    const std::optional<QString> url = stringMember(entry, QStringLiteral("url"));
    if (!url || !isWebURL(*url))
        return std::nullopt;
    std::optional<QString> name = stringMember(entry, QStringLiteral("name"));
    if (name)
        name = name->trimmed();
    const std::optional<QString> cwd = normalizedWorkingDirectory(stringMember(entry, QStringLiteral("cwd")), project);

    const QString projectId = projectIdText(project);
    AgentWebBackend backend;
    // The id prefers the name, then the folder, then the index: "Admin UI" ends it in
    // "_config_admin_ui". A missing folder has already become ".", so the index serves only an
    // entry without a name whose folder lies outside the project.
    backend.backendId = QStringLiteral("backend_") + projectId + QStringLiteral("_config_")
        + identifierSegment(name ? *name : cwd ? *cwd : QString::number(index));
    backend.projectId = projectId;
    // A name that is blank after trimming counts as none here, and the fallback numbers from 1.
    backend.name = name && !name->isEmpty() ? *name : QStringLiteral("Web Backend ") + QString::number(index + 1);
    backend.url = *url;
    backend.cwd = cwd;
    backend.source = QStringLiteral("config");
    return backend;
}

std::optional<QString> AgentWebBackendService::normalizedWorkingDirectory(const std::optional<QString>& cwd,
                                                                          const CodexProject& project)
{
    if (!cwd)
        return QStringLiteral(".");
    const QString trimmed = cwd->trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("."))
        return QStringLiteral(".");
    // Standardised without resolving links, so ".." climbs the written path.
    const QString root = QDir::cleanPath(project.canonicalPath);
    // The text is always joined beneath the root, even when it starts with "/". With root
    // "/w/app", "web/../api" becomes "/w/app/api" and "/web" becomes "/w/app/web".
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + trimmed);
    // The slash in the prefix keeps out siblings that merely begin alike: "../app2" cleans to
    // "/w/app2", which starts with "/w/app" but not with "/w/app/".
    if (candidate != root && !candidate.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    // Cutting off the root leaves a leading slash, "/api" in the example, which the next loop
    // removes.
    QString relative = candidate.mid(root.size());
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    while (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    return relative;
}

std::optional<int> AgentWebBackendService::inferredPort(const QString& command, const QString& scriptName)
{
    for (const QRegularExpression& pattern : portPatterns()) {
        // Only the first match of each pattern is looked at. A number outside the port range moves
        // on to the next pattern and finally to the tool's default, so "vite --port 99999" gives
        // 5173.
        const QRegularExpressionMatch match = pattern.match(command);
        if (!match.hasMatch())
            continue;
        // Every pattern ends in its port digits, so the last numeric run is the captured one.
        bool ok = false;
        const int port = match.captured(1).toInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            return port;
    }
    return defaultPort(command, scriptName);
}

QList<AgentWebBackend> AgentWebBackendService::uniqueBackends(const QList<AgentWebBackend>& backends)
{
    QSet<QString> seen;
    QList<AgentWebBackend> unique;
    for (const AgentWebBackend& backend : backends) {
        // Only the key is lower-cased; the entry that is kept retains its URL as written.
        const QString key = backend.url.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique.append(backend);
        // Checked right after an append, so the list stops exactly at the limit.
        if (unique.size() == maximumBackends)
            break;
    }
    return unique;
}

QString AgentWebBackendService::lanHost() const
{
    const QStringList addresses = m_lanAddresses();
    // The loopback address keeps the URL well formed when no LAN address is known, though it
    // reaches only the machine that opens it.
    if (addresses.isEmpty() || addresses.first().isEmpty())
        return QStringLiteral("127.0.0.1");
    return addresses.first();
}
