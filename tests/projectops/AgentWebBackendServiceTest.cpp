/*
 * Checks which web backends the service finds in a project tree and how it reports them. Each row
 * of a table lays out files through the fixture, gives the service a fixed list of addresses, and
 * compares the result, flattened to one text line per backend, with the expected lines in order.
 * The rows cover config files coming before package.json scripts, the choice of a port, the
 * removal of repeats and the limit of eight. A separate test covers the JSON form of a backend.
 */
#include "projectops/AgentWebBackendService.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"

#include "ProjectTreeFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QString P = ProjectTreeFixture::projectIDText;
// The expected URLs use the first address, and the second shows that a further one adds no
// backend. Rows that test the fallback to the local host replace the list.
const QStringList lan{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// members goes in as written, so the caller supplies quotes, commas and escapes. Without a name
// the key is left out, not set to an empty text: "dev":"vite" gives {"scripts":{"dev":"vite"}}.
QString scripts(const char* members, const char* name = nullptr)
{
    QString text = S("{\"scripts\":{") + S(members) + S("}");
    if (name)
        text += S(",\"name\":\"") + S(name) + S("\"");
    return text + S("}");
}

// "<id without the project part>|<name>|<url>|<cwd or -absent->|<source>" per backend.
QStringList summary(const QList<AgentWebBackend>& backends)
{
    QStringList lines;
    for (const AgentWebBackend& backend : backends) {
        EXPECT_EQ(backend.projectId, P);
        // The project's id is cut to P to keep the expected lines short. An absent folder is
        // spelled out because it differs from an empty one: in the config rows, web/.. gives two
        // bars with nothing between them, while ../elsewhere gives -absent-.
        lines.append(QStringList{QString(backend.backendId).replace(P, S("P")), backend.name, backend.url,
                                 backend.cwd.value_or(S("-absent-")), backend.source}
                         .join(QLatin1Char('|')));
    }
    return lines;
}

struct BackendRow {
    // Also becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    QMap<QString, QString> files;
    QStringList expected;
    // Holds lan unless a row gives a fourth value. An explicit {} there means no address at all,
    // not the default.
    QStringList addresses = lan;
};

class WebBackendDetection : public ::testing::TestWithParam<BackendRow> {};

TEST_P(WebBackendDetection, ListsTheServers)
{
    const ProjectTreeFixture tree(GetParam().files);
    const QStringList addresses = GetParam().addresses;
    const AgentWebBackendService service([addresses] { return addresses; });
    EXPECT_EQ(summary(service.webBackends(tree.project)), GetParam().expected);
}

// The script names no port, so the 5173 expected for it comes from the default for vite.
const QString viteDev = scripts(R"("dev":"vite")");

// Twelve scripts with distinct ports over three folders.
QMap<QString, QString> twelveScripts()
{
    QMap<QString, QString> files;
    // Ports run on across the folders: 4001 to 4004 in the root, 4005 to 4008 in web, 4009 to 4012
    // in frontend. None repeats, so the list is not shortened by equal URLs, just by the limit.
    const QStringList folders{S("."), S("web"), S("frontend")};
    int port = 4001;
    for (const QString& folder : folders) {
        QString members;
        // The first arg call fills %1 and %2 together, the second the %3 that is left. No comma
        // goes before a folder's first script, where JSON allows none.
        for (const char* script : {"dev", "start", "serve", "preview"})
            members += QStringLiteral("%1\"%2\":\"node s.js -p %3\"").arg(members.isEmpty() ? QString() : S(","), S(script)).arg(port++);
        files.insert(folder + S("/package.json"), scripts(members.toUtf8().constData()));
    }
    return files;
}

// The root and web use up the limit with ports 4001 to 4008, so the four scripts of frontend are
// missing.
QStringList firstEightOfTwelve()
{
    QStringList lines;
    int port = 4001;
    for (const QString& folder : {S("."), S("web")})
        for (const char* script : {"dev", "start", "serve", "preview"}) {
            // In the root the id has an underscore for the folder and the name is the bare script:
            // backend_P___dev_4001 and dev. In web, port 4005 gives backend_P_web_dev_4005 and web
            // dev.
            const QString segment = folder == S(".") ? S("_") : folder;
            const QString name = folder == S(".") ? S(script) : folder + S(" ") + S(script);
            // %3 stands twice and a single arg call fills both, so the id and the URL get the same
            // port and the counter moves once.
            lines.append(QStringLiteral("backend_P_%1_%2_%3|%4|http://192.168.1.20:%3|%5|package")
                             .arg(segment, S(script))
                             .arg(port++)
                             .arg(name, folder));
        }
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, WebBackendDetection,
    ::testing::Values(
        BackendRow{"viteDevWithoutName",
                   {{S("package.json"), viteDev}},
                   {S("backend_P___dev_5173|dev|http://192.168.1.20:5173|.|package")}},
        BackendRow{"namedPackageInAFolderPreviewingWithVite",
                   {{S("web/package.json"), scripts(R"("preview":"vite preview","build":"vite build")", "shop")}},
                   {S("backend_P_web_preview_4173|shop preview|http://192.168.1.20:4173|web|package")}},
        BackendRow{"folderNamesWithoutPackageName",
                   {{S("apps/admin-web/package.json"), scripts(R"("serve":"ng serve")")}},
                   {S("backend_P_apps_admin_web_serve_4200|apps/admin-web serve|http://192.168.1.20:4200|apps/admin-web|package")}},
        BackendRow{"portPatternsInOrder",
                   {{S("package.json"),
                     scripts(R"("dev":"node s.js -p 4000 PORT=9999","start":"PORT = 3001 node s.js",)"
                             R"("serve":"x --listen 0.0.0.0:8081","preview":"node server.js")")},
                    {S("client/package.json"), scripts(R"("dev":"open http://localhost:3002","start":"x --port\u20034100")")}},
                   {S("backend_P___dev_4000|dev|http://192.168.1.20:4000|.|package"),
                    S("backend_P___start_3001|start|http://192.168.1.20:3001|.|package"),
                    S("backend_P___serve_8081|serve|http://192.168.1.20:8081|.|package"),
                    S("backend_P_client_dev_3002|client dev|http://192.168.1.20:3002|client|package"),
                    S("backend_P_client_start_4100|client start|http://192.168.1.20:4100|client|package")}},
        BackendRow{"anOutOfRangePortPassesToTheNextRule",
                   {{S("package.json"), scripts(R"("dev":"vite --port 70000","start":"s --port 70000 --host h:3005")")}},
                   {S("backend_P___dev_5173|dev|http://192.168.1.20:5173|.|package"),
                    S("backend_P___start_3005|start|http://192.168.1.20:3005|.|package")}},
        BackendRow{"toolDefaultPorts",
                   {{S("package.json"), scripts(R"("dev":"NEXT dev","start":"astro dev","serve":"webpack-dev-server")")}},
                   {S("backend_P___dev_3000|dev|http://192.168.1.20:3000|.|package"),
                    S("backend_P___start_4321|start|http://192.168.1.20:4321|.|package"),
                    S("backend_P___serve_8080|serve|http://192.168.1.20:8080|.|package")}},
        BackendRow{"moreToolDefaultPorts",
                   {{S("admin/package.json"), scripts(R"("dev":"nuxt","serve":"vue-cli-service serve")")}},
                   {S("backend_P_admin_dev_3000|admin dev|http://192.168.1.20:3000|admin|package"),
                    S("backend_P_admin_serve_8080|admin serve|http://192.168.1.20:8080|admin|package")}},
        BackendRow{"sameURLKeepsTheFirstScript",
                   {{S("package.json"), scripts(R"("start":"next start","dev":"next dev")")}},
                   {S("backend_P___dev_3000|dev|http://192.168.1.20:3000|.|package")}},
        BackendRow{"oneNonTextScriptSkipsTheFolder",
                   {{S("package.json"), scripts(R"("dev":"vite","port":5173)")},
                    {S("frontend/package.json"), viteDev.chopped(2) + S(R"(,"start":"vite"}})")}},
                   {S("backend_P_frontend_dev_5173|frontend dev|http://192.168.1.20:5173|frontend|package")}},
        BackendRow{"twelveScriptsGiveEight", twelveScripts(), firstEightOfTwelve()},
        BackendRow{"noLANAddress",
                   {{S("package.json"), viteDev}},
                   {S("backend_P___dev_5173|dev|http://127.0.0.1:5173|.|package")},
                   {}},
        BackendRow{"anEmptyFirstAddress",
                   {{S("package.json"), viteDev}},
                   {S("backend_P___dev_5173|dev|http://127.0.0.1:5173|.|package")},
                   {S(""), S("10.0.0.5")}},
        BackendRow{"dotConfigHidesTheRest",
                   {{S(".tallowby.json"), S(R"({"webBackends":[{"url":"https://Example.test/","name":" Staging API \n"}]})")},
                    {S("tallowby.json"), S(R"({"webBackends":[{"url":"http://other.test"}]})")},
                    {S("package.json"), viteDev}},
                   {S("backend_P_config_staging_api|Staging API|https://Example.test/|.|config")}},
        BackendRow{"unusableConfigFallsThrough",
                   {{S(".tallowby.json"),
                     S(R"({"webBackends":[{"url":"ftp://a.test"},{"url":"HTTP://b.test"},{"url":"http://"},)"
                       R"({"url":"http:c.test"},{"url":7},{"name":"n"}]})")},
                    {S("tallowby.json"), S(R"({"webBackends":[{"url":"http://b.test:81","name":7}]})")},
                    {S("package.json"), viteDev}},
                   {S("backend_P_config__|Web Backend 1|http://b.test:81|.|config")}},
        BackendRow{"aConfigWithANonObjectIsSkippedWhole",
                   {{S(".tallowby.json"), S(R"({"webBackends":[{"url":"http://a.test"},3]})")},
                    {S("package.json"), viteDev}},
                   {S("backend_P___dev_5173|dev|http://192.168.1.20:5173|.|package")}},
        BackendRow{"configWorkingFolders",
                   {{S("tallowby.json"),
                     S(R"({"webBackends":[{"url":"http://a.test","cwd":"../elsewhere"},)"
                       R"({"url":"http://b.test","cwd":" web/api/ "},{"url":"http://c.test","cwd":"web/.."},)"
                       R"({"url":"http://d.test","cwd":"web/../../project/x","name":""}]})")}},
                   {S("backend_P_config_0|Web Backend 1|http://a.test|-absent-|config"),
                    S("backend_P_config_web_api|Web Backend 2|http://b.test|web/api|config"),
                    S("backend_P_config_|Web Backend 3|http://c.test||config"),
                    S("backend_P_config_|Web Backend 4|http://d.test|x|config")}},
        BackendRow{"configURLsDifferingInCase",
                   {{S(".tallowby.json"),
                     S(R"({"webBackends":[{"url":"http://Dev.test:3000/","name":"A"},{"url":"http://dev.test:3000/","name":"B"}]})")}},
                   {S("backend_P_config_a|A|http://Dev.test:3000/|.|config")}},
        BackendRow{"nothingToFind", {{S("package.json"), scripts(R"("dev":"node server.js")")}}, {}}),
    [](const ::testing::TestParamInfo<BackendRow>& info) { return std::string(info.param.name); });

// An absent folder is left out of the object, not written as null, and reading it back gives an
// absent folder again.
TEST(WebBackend, JSONLeavesAnAbsentFolderOut)
{
    const AgentWebBackend withFolder{S("backend_x"), P, S("dev"), S("http://h:1"), S("web"), S("package")};
    AgentWebBackend withoutFolder = withFolder;
    withoutFolder.cwd.reset();
    EXPECT_EQ(withFolder.toJSON().value(S("cwd")).toString(), S("web"));
    EXPECT_FALSE(withoutFolder.toJSON().contains(S("cwd")));
    EXPECT_EQ(AgentWebBackend::fromJSON(withFolder.toJSON()), withFolder);
    EXPECT_EQ(AgentWebBackend::fromJSON(withoutFolder.toJSON()), withoutFolder);
    // The folder may be missing but the URL may not: without it, decoding throws instead of giving
    // a backend with an empty URL.
    QJsonObject noURL = withFolder.toJSON();
    noURL.remove(S("url"));
    EXPECT_THROW(AgentWebBackend::fromJSON(noURL), JSONDecodeError);
}

} // namespace
