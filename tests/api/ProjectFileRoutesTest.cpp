/*
 * Drives the project file and trash routes over real HTTP and pins status, error code, message and
 * JSON form, together with what is left on disk. Each test gets a new fixture: an agent with one
 * seeded device, a temporary project saved in the workspace repository, and a server started on
 * the agent's application. Tests lay out files directly on disk, send requests with the device's
 * bearer token, then compare the reply and often the folder itself. Refusals go through one shared
 * check of the error envelope. The last test replaces curl with the phone client and numbers its
 * requests in rising order.
 */
#include "core/json/JSONObjectReader.h"
#include "platform/store/ModelStoreError.h"

#include "projectops/ProjectFilesFixture.h"
#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/LoopbackCurl.h"
#include "support/OrdinaryFileRights.h"
#include "support/PhoneClient.h"

#include <gtest/gtest.h>

#include <QJsonArray>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace project_file_routes_test {

// This and the next text go with the same 404 and NOT_FOUND code, so the message alone tells a
// failed project lookup from a path that matches no route.
const QString projectNotFound = QStringLiteral("Project not found.");
const QString routeNotFound = QStringLiteral("Project route not found.");
const QString internalError = QStringLiteral("Agent could not complete the request.");

// A registered project in a real temporary folder, reached through the real HTTP server on
// loopback with the device's bearer token.
struct ProjectFileRoutes : ::testing::Test {
    // Declaration order matters here: the phone is seeded through the agent and the id is read
    // from the files fixture, so both must be built earlier. The server comes last and is
    // therefore destroyed first, while the agent it serves still exists.
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    ProjectFilesFixture files;
    // The bare form is the one the routes accept; the same id in braces is answered with 404.
    QString projectID = files.project.id.toString(QUuid::WithoutBraces);
    std::unique_ptr<LoopbackAPIServer> server;

    void SetUp() override
    {
        // Saving the project is what lets its id resolve. Tests may save further projects while
        // the server is running, because lookups see later changes to this repository.
        agent.workspaceRepository->saveProject(files.project);
        server = std::make_unique<LoopbackAPIServer>(agent.application);
    }

    QStringList bearer() const { return {QStringLiteral("Authorization: Bearer ") + phone.accessToken}; }

    // `rest` follows the project id.
    LoopbackReply send(const QString& method, const QString& rest, const std::optional<QByteArray>& body = std::nullopt)
    {
        // The remainder is appended as it stands, so a caller supplies its own leading slash,
        // query and percent escapes. An empty remainder asks for the bare project path.
        return curlExchange(server->port(), method, QStringLiteral("/api/v2/projects/") + projectID + rest, bearer(),
                            body);
    }

    QStringList listedNames(const LoopbackReply& reply) const
    {
        // Names keep the order of the reply. A reply without a "files" array yields an empty list,
        // so comparing against expected names also fails for an error reply.
        QStringList names;
        for (const QJsonValue& entry : reply.data()[QStringLiteral("files")].toArray())
            names.append(entry[QStringLiteral("name")].toString());
        return names;
    }
};

// The checks are non-fatal, so one bad reply reports each field that differs and a table loop goes
// on to its next case.
void expectError(const LoopbackReply& reply, int status, const QString& code, const QString& message)
{
    EXPECT_EQ(reply.status, status) << reply.body.toStdString();
    EXPECT_EQ(reply.errorCode(), code);
    EXPECT_EQ(reply.errorMessage(), message);
    // An error envelope carries no payload beside its error.
    EXPECT_TRUE(reply.json()[QStringLiteral("data")].isNull());
}

// The credential is checked before the project is looked at, so an id that names nothing, or is
// no id at all, still gets 401; without a workspace service even a valid token does.
TEST_F(ProjectFileRoutes, TheCredentialComesFirst)
{
    // With a real project and a file to list, the credential is the one thing wrong in the cases
    // that use this project's id.
    files.write(files.inProject(QStringLiteral("a.txt")), "a");
    struct Case {
        const char* name;
        QString project;
        QStringList headers;
    };
    // Well formed, but saved nowhere, unlike the "not-a-uuid" case, which fails as an id
    // altogether.
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The last case sends the genuine token without the scheme word, which shows that the word
    // "Bearer" is required and not just the token's value.
    const Case cases[] = {
        {"NoTokenOnAProjectThatExists", projectID, {}},
        {"NoTokenOnAnUnknownProject", unknown, {}},
        {"NoTokenOnAnIdThatIsNoUUID", QStringLiteral("not-a-uuid"), {}},
        {"UnknownToken", projectID, {QStringLiteral("Authorization: Bearer nope")}},
        {"NotABearerToken", projectID, {QStringLiteral("Authorization: ") + phone.accessToken}},
    };
    for (const Case& c : cases) {
        // The expectations sit in a shared helper, so without the trace a failure would point at
        // the helper and not say which case it was.
        SCOPED_TRACE(c.name);
        expectError(curlExchange(server->port(), QStringLiteral("GET"),
                                   QStringLiteral("/api/v2/projects/") + c.project + QStringLiteral("/files/tree"), c.headers),
                      401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("Missing or invalid device credential."));
    }

    // Working on a copy leaves the fixture's own services untouched. The second server gets an
    // application of its own and is sent the same token that the first one accepts in other tests.
    AgentAPIServices services = agent.services;
    services.workspaceService = nullptr;
    LoopbackAPIServer bare(std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services));
    expectError(curlExchange(bare.port(), QStringLiteral("GET"),
                               QStringLiteral("/api/v2/projects/") + projectID + QStringLiteral("/files/tree"), bearer()),
                  401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("Missing or invalid device credential."));
}

TEST_F(ProjectFileRoutes, TheProjectIsAnActiveCatalogueProjectNamedByItsUUIDInEitherCase)
{
    files.write(files.inProject(QStringLiteral("a.txt")), "a");
    // This project is stored under a valid id with a folder of its own; clearing the active flag
    // before the save is what should turn its lookup into a 404.
    CodexProject retired = ProjectFilesFixture::makeProject(files.root + QStringLiteral("/work/outside"));
    retired.isActive = false;
    agent.workspaceRepository->saveProject(retired);

    struct Case {
        const char* name;
        QString path;
        int status;
    };
    const QString prefix = QStringLiteral("/api/v2/projects/");
    // QUuid itself can parse an id in braces, so the escaped braces (%7B and %7D) check that the
    // route is stricter than the parser. In "NoIdPiece" the prefix ends with a slash and the rest
    // begins with one; the empty piece is dropped, "files" lands in the id's place, and the answer
    // is about the project rather than the route.
    const Case cases[] = {
        {"UpperCaseId", prefix + projectID.toUpper() + QStringLiteral("/files/tree"), 200},
        {"NotAUUID", prefix + QStringLiteral("not-a-uuid/files/tree"), 404},
        {"UUIDInBraces", prefix + QStringLiteral("%7B") + projectID + QStringLiteral("%7D/files/tree"), 404},
        {"UnknownUUID", prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("/files/tree"), 404},
        {"NoIdPiece", prefix + QStringLiteral("/files/tree"), 404},
        {"DeactivatedProject", prefix + retired.id.toString(QUuid::WithoutBraces) + QStringLiteral("/files/tree"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackReply reply = curlExchange(server->port(), QStringLiteral("GET"), c.path, bearer());
        // Comparing the listing, not just the status, proves that the upper-case id reached the
        // same project folder.
        if (c.status == 200)
            EXPECT_EQ(listedNames(reply), QStringList{QStringLiteral("a.txt")}) << reply.body.toStdString();
        else
            expectError(reply, 404, QStringLiteral("NOT_FOUND"), projectNotFound);
    }
}

// Empty pieces are dropped, so doubled and trailing slashes change nothing; pieces and methods
// are compared exactly, and every other shape is no route.
TEST_F(ProjectFileRoutes, SubRoutesMatchOnPieceCountWordsAndMethod)
{
    files.write(files.inProject(QStringLiteral("a.txt")), "a");
    // An absent path, an empty one and a lone slash all mean the project's root, so each form has
    // to list the same single file.
    for (const char* rest : {"/files/tree", "//files//tree", "/files/tree/", "/files/tree//", "/files/tree?path=",
                             "/files/tree?path=/"}) {
        SCOPED_TRACE(rest);
        EXPECT_EQ(listedNames(send(QStringLiteral("GET"), QString::fromLatin1(rest))), QStringList{QStringLiteral("a.txt")});
    }

    struct Case {
        const char* name;
        const char* method;
        const char* rest;
    };
    // Project and token are good in every case, so the refusal comes from matching the route. GET
    // on "/trash/trash_x/restore" fails on the method alone, as the POST form exists;
    // "/trash/trash_x/undo" fails on its last word, the fourth piece when the project id is
    // counted as the first.
    const Case unmatched[] = {
        {"GetOnFiles", "GET", "/files"},
        {"PostOnTrash", "POST", "/trash"},
        {"GetOnRestore", "GET", "/trash/trash_x/restore"},
        {"ThreePiecesAfterFiles", "GET", "/files/tree/more"},
        {"BareProject", "GET", ""},
        {"BareProjectWithSlash", "GET", "/"},
        {"PatchOnContent", "PATCH", "/files/content"},
        {"DeleteOnContent", "DELETE", "/files/content"},
        {"WordsAreCaseSensitive", "GET", "/Files/tree"},
        {"OtherFourthWord", "POST", "/trash/trash_x/undo"},
        {"FilesInsteadOfTrash", "POST", "/files/trash_x/restore"},
    };
    for (const Case& c : unmatched) {
        SCOPED_TRACE(c.name);
        expectError(send(QString::fromLatin1(c.method), QString::fromLatin1(c.rest)), 404, QStringLiteral("NOT_FOUND"),
                      routeNotFound);
    }
}

// "offset" and "limit" are signed decimals; anything else counts as absent (0 and 65536), and
// what is out of range is left to the service to clamp.
TEST_F(ProjectFileRoutes, TheReadWindowComesFromSignedDecimalsWithDefaults)
{
    // The file is larger than the default window of 65536 bytes, so a read with defaults must
    // report truncation, and 70000 stays recognisable as the full size.
    files.write(files.inProject(QStringLiteral("big.txt")), QByteArray(70000, 'a'));
    struct Case {
        const char* name;
        const char* query;
        qint64 offset;
        qint64 limit;
        bool truncated;
    };
    // Offset 10 with limit 5 ends at byte 15 of 70000, so it is truncated. With the huge limit,
    // 70000 - 10 = 69990 bytes remain, the limit shrinks to that and nothing is cut off.
    // 99999999999 still fits in 64 bits and is clamped, whereas the twenty-digit offset does not
    // fit and counts as absent. The plus sign is sent as %2B because a bare plus in a query may be
    // read as a blank.
    const Case cases[] = {
        {"Absent", "", 0, 65536, true},
        {"NotNumbers", "&offset=abc&limit=xyz", 0, 65536, true},
        {"PlusSign", "&offset=%2B10&limit=5", 10, 5, true},
        {"NegativeValuesAreClamped", "&offset=-3&limit=-7", 0, 1, true},
        {"HugeLimitIsClamped", "&offset=10&limit=99999999999", 10, 69990, false},
        {"LeadingBlank", "&offset=%205&limit=%205", 0, 65536, true},
        {"Exponent", "&offset=1e3", 0, 65536, true},
        {"BeyondSixtyFourBits", "&offset=99999999999999999999", 0, 65536, true},
        {"EmptyValues", "&offset=&limit=", 0, 65536, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackReply reply =
            send(QStringLiteral("GET"), QStringLiteral("/files/content?path=big.txt") + QString::fromLatin1(c.query));
        // A fatal check leaves the whole test here, since the fields below mean nothing in an
        // error reply.
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        const QJsonValue view = reply.data();
        // The reply reports the window after clamping, not the numbers that were asked for; "size"
        // stays that of the whole file whatever the window.
        EXPECT_EQ(view[QStringLiteral("offset")].toInteger(), c.offset);
        EXPECT_EQ(view[QStringLiteral("limit")].toInteger(), c.limit);
        EXPECT_EQ(view[QStringLiteral("truncated")].toBool(), c.truncated);
        EXPECT_EQ(view[QStringLiteral("size")].toInteger(), 70000);
    }
}

// Each refusal of the file service keeps its own status, code and text; a body that does not
// decode and a failing file-system call are internal errors, not bad requests.
TEST_F(ProjectFileRoutes, FailuresAnswerWithTheirStatusCodeAndText)
{
    files.write(files.inProject(QStringLiteral("notes.txt")), "hello\n");
    // The explicit length keeps the zero byte and the one after it, where a plain C string would
    // end early. 0xff cannot occur in UTF-8, so the read must refuse the file.
    files.write(files.inProject(QStringLiteral("bin.dat")), QByteArray("\xff\xfe\x00\x01", 4));
    // 8388609 is 8 * 1024 * 1024 + 1, one byte more than 8 MiB.
    ProjectFilesFixture::makeSparse(files.inProject(QStringLiteral("big.bin")), 8388609);
    QDir(files.project.canonicalPath).mkdir(QStringLiteral("dir"));

    struct Case {
        const char* name;
        const char* method;
        const char* rest;
        // Left unset when the request has no body, which the table keeps distinct from the empty
        // body of "RenameWithoutBody".
        std::optional<QByteArray> body;
        int status;
        const char* code;
        QString message;
    };
    const QString badRequest = QStringLiteral("BAD_REQUEST");
    // Paths the system could never take, in the query and (a mebibyte of components) in a body.
    const QByteArray longQuery = "/files/tree?path=" + QByteArray("a/").repeated(2100);
    // The repeated part gives 2 * 512 * 1024 = 1048576 bytes of path, against 2 * 2100 = 4200 in
    // the query above. Both must be refused as an invalid name, not surface as an internal error.
    const QByteArray longBody =
        R"({"baseHash":"x","content":"","path":")" + QByteArray("a/").repeated(512 * 1024) + R"("})";
    // The cases hold bare pointers, so the long query must outlive the table. Decoding draws the
    // line between the two kinds of failure: type "link" decodes as a string and is then refused
    // with 400, while a missing type or a number as content fails to decode and gives 500. A
    // delete without a path gets the same 403 as a path outside the project, although a listing
    // without one means the root.
    const Case cases[] = {
        {"CreateOverAFile", "POST", "/files", R"({"path":"notes.txt","type":"file"})", 409, "FILE_CONFLICT",
         "File changed or already exists."},
        {"ListOutside", "GET", "/files/tree?path=../outside", {}, 403, "FORBIDDEN", "Path must stay inside the project."},
        {"DeleteWithoutPath", "DELETE", "/files", {}, 403, "FORBIDDEN", "Path must stay inside the project."},
        {"RenameWithASlash", "POST", "/files/rename", R"({"path":"notes.txt","newName":"a/b"})", 400, "BAD_REQUEST",
         "File name is invalid."},
        {"CreateOfAnotherType", "POST", "/files", R"({"path":"x","type":"link"})", 400, "BAD_REQUEST",
         "File type must be file or directory."},
        {"ListMissing", "GET", "/files/tree?path=missing", {}, 404, "NOT_FOUND", "File path not found."},
        {"RestoreUnknown", "POST", "/trash/trash_nope/restore", {}, 404, "NOT_FOUND", "File path not found."},
        {"ReadBinary", "GET", "/files/content?path=bin.dat", {}, 400, "UNSUPPORTED_FILE",
         "Only UTF-8 text files are supported."},
        {"ReadOverTheLimit", "GET", "/files/content?path=big.bin", {}, 400, "UNSUPPORTED_FILE", "File is too large."},
        {"CreateWithABodyThatIsNoJSON", "POST", "/files", QByteArray("not json"), 500, "INTERNAL_ERROR", internalError},
        {"CreateWithoutType", "POST", "/files", R"({"path":"x"})", 500, "INTERNAL_ERROR", internalError},
        {"UpdateWithANumber", "PUT", "/files/content", R"({"path":"notes.txt","content":5,"baseHash":"x"})", 500,
         "INTERNAL_ERROR", internalError},
        {"RenameWithoutBody", "POST", "/files/rename", QByteArray(), 500, "INTERNAL_ERROR", internalError},
        {"ReadAFolder", "GET", "/files/content?path=dir", {}, 500, "INTERNAL_ERROR", internalError},
        {"ListAPathLongerThanTheSystemTakes", "GET", longQuery.constData(), {}, 400, "BAD_REQUEST",
         "File name is invalid."},
        {"WriteAMebibytePath", "PUT", "/files/content", longBody, 400, "BAD_REQUEST", "File name is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(send(QString::fromLatin1(c.method), QString::fromLatin1(c.rest), c.body), c.status,
                      QString::fromLatin1(c.code), c.message);
    }
    // The refused update and renames must leave the file's bytes alone, and neither refused create
    // of "x" may leave anything behind.
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("notes.txt"))), "hello\n");
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("x"))));
}

TEST_F(ProjectFileRoutes, ADeleteWhoseEntryCannotBeStoredIsAStorageFailureAndKeepsTheFile)
{
    files.write(files.inProject(QStringLiteral("notes.txt")), "hello\n");
    // The hook receives the type of the record being written and throws for the trash record
    // alone, so other writes to the store still go through.
    agent.container->setWriteFaultForTesting([](const QString& type) {
        if (type == QStringLiteral("AgentTrashRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    // The storage failure has its own code and text, which keeps it apart from the general
    // INTERNAL_ERROR that shares its status.
    expectError(send(QStringLiteral("DELETE"), QStringLiteral("/files?path=notes.txt")), 500,
                  QStringLiteral("STORAGE_UNAVAILABLE"), QStringLiteral("Trash storage is unavailable."));
    // Without a stored entry there would be no trash id to restore the file by, so it has to be at
    // its old path with its old content.
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("notes.txt"))), "hello\n");
}

TEST_F(ProjectFileRoutes, ATrashEntryIsRestoredOnlyThroughItsOwnProject)
{
    files.write(files.inProject(QStringLiteral("notes.txt")), "hello\n");
    // The second project is active and has its own folder, so its routes work and the refusal
    // below is about who owns the entry.
    const CodexProject other = ProjectFilesFixture::makeProject(files.root + QStringLiteral("/work/outside"));
    agent.workspaceRepository->saveProject(other);

    const LoopbackReply deleted = send(QStringLiteral("DELETE"), QStringLiteral("/files?path=notes.txt"));
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    const QString trashID = deleted.data()[QStringLiteral("trashId")].toString();

    const QString elsewhere = QStringLiteral("/api/v2/projects/") + other.id.toString(QUuid::WithoutBraces);
    // A real trash id under the wrong project gets the very answer of an id that does not exist.
    expectError(curlExchange(server->port(), QStringLiteral("POST"), elsewhere + QStringLiteral("/trash/") + trashID
                                   + QStringLiteral("/restore"), bearer()),
                  404, QStringLiteral("NOT_FOUND"), QStringLiteral("File path not found."));
    EXPECT_TRUE(curlExchange(server->port(), QStringLiteral("GET"), elsewhere + QStringLiteral("/trash"), bearer())
                    .data()[QStringLiteral("items")]
                    .toArray()
                    .isEmpty());
    // The refused restore must not have put the file back in the project that owns it either.
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("notes.txt"))));
}

// A restore answers what it did: a file of the copy that finds another at its place is a conflict
// that names it; with what the place kept of the item standing for the copy, a restore that puts
// part back and cannot put the rest says so, one that can put nothing back is the Agent's
// failure, and one that puts everything back answers the entry, which is gone from the trash.
TEST_F(ProjectFileRoutes, ARestoreAnswersWhatItDid)
{
    // Two files at different depths let a later restore succeed for one and fail for the other.
    files.write(files.inProject(QStringLiteral("lib/a.txt")), "a");
    files.write(files.inProject(QStringLiteral("lib/q/b.txt")), "b");
    const LoopbackReply deleted = send(QStringLiteral("DELETE"), QStringLiteral("/files?path=lib"));
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    // The same entry is restored through this route four times, answering 409, 500, 500 and
    // finally 200, so each failed attempt has to leave it usable.
    const QString restore = QStringLiteral("/trash/") + deleted.data()[QStringLiteral("trashId")].toString()
        + QStringLiteral("/restore");

    // The content differs from the deleted "a", so this file cannot stand for the copy in the
    // trash and the restore must not overwrite it.
    files.write(files.inProject(QStringLiteral("lib/a.txt")), "changed");
    expectError(send(QStringLiteral("POST"), restore), 409, QStringLiteral("FILE_CONFLICT"),
                QStringLiteral("File changed or already exists: lib/a.txt"));
    // The conflict is found before anything is put back; otherwise the subfolder, which has no
    // conflict of its own, would have appeared.
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("lib/q"))));

    // The place keeps the file as it was and a read-only folder of its own that takes nothing in.
    files.write(files.inProject(QStringLiteral("lib/a.txt")), "a");
    const QString readOnly = files.inProject(QStringLiteral("lib/q"));
    QDir().mkpath(readOnly);
    // Mode 0555 lets the folder be entered and listed but not written to, so b.txt cannot be
    // created in it.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    // With a.txt gone from its place, the next restore has one file it can put back and one it
    // cannot.
    QFile::remove(files.inProject(QStringLiteral("lib/a.txt")));
    {
        // A superuser passes over file modes and could write into the read-only folder, so the
        // pool's threads give up those rights for this block. Where they cannot, the partial
        // failure cannot be produced and the test is skipped.
        const PoolWithOrdinaryFileRights pool;
        if (!pool.lowered())
            GTEST_SKIP() << "the pool's threads cannot drop the rights that pass over modes";
        // Here a.txt is put back and b.txt is refused by the folder, which makes the restore
        // partial.
        expectError(send(QStringLiteral("POST"), restore), 500, QStringLiteral("INTERNAL_ERROR"),
                    QStringLiteral("Only part of the item could be restored to the project; the rest is still in the trash."));
        EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("lib/a.txt"))), "a");
        // Now a.txt is already in place with the same content and just b.txt is left. This attempt
        // puts nothing back, so it answers the general failure instead of the partial one.
        expectError(send(QStringLiteral("POST"), restore), 500, QStringLiteral("INTERNAL_ERROR"), internalError);
        EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("/trash")).data()[QStringLiteral("items")].toArray().size(), 1);
    }
    // The folder must be writable again before the last attempt, or b.txt would be refused once
    // more.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0755), 0);

    const LoopbackReply restored = send(QStringLiteral("POST"), restore);
    ASSERT_EQ(restored.status, 200) << restored.body.toStdString();
    EXPECT_EQ(restored.data()[QStringLiteral("originalPath")].toString(), "lib");
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("lib/q/b.txt"))), "b");
    EXPECT_TRUE(send(QStringLiteral("GET"), QStringLiteral("/trash")).data()[QStringLiteral("items")].toArray().isEmpty());
}

TEST_F(ProjectFileRoutes, SuccessfulRepliesCarryTheServiceValuesInTheirJSONForm)
{
    // These 6 bytes account for the file size in the listing and the total in the snapshot below.
    files.write(files.inProject(QStringLiteral("notes.txt")), "hello\n");

    const LoopbackReply folder = send(QStringLiteral("POST"), QStringLiteral("/files"), R"({"path":"/docs/","type":"directory"})");
    ASSERT_EQ(folder.status, 200) << folder.body.toStdString();
    // Comparing the whole object rules out extra fields, and shows that the path comes back with
    // its slashes just as it was sent.
    EXPECT_EQ(folder.data().toObject(), (QJsonObject{{"path", "/docs/"}, {"type", "directory"}}));

    const LoopbackReply file = send(QStringLiteral("POST"), QStringLiteral("/files"), R"({"path":"docs/new.txt","type":"file"})");
    ASSERT_EQ(file.status, 200) << file.body.toStdString();
    EXPECT_EQ(file.data()[QStringLiteral("path")].toString(), "docs/new.txt");
    // The request gave no content, so the new file is empty and its size is 0.
    EXPECT_EQ(file.data()[QStringLiteral("content")].toString(), "");
    EXPECT_EQ(file.data()[QStringLiteral("encoding")].toString(), "utf-8");
    EXPECT_EQ(file.data()[QStringLiteral("size")].toInteger(), 0);
    // The default of true makes a missing or non-boolean field fail the check, so "readOnly" has
    // to be present and false.
    EXPECT_FALSE(file.data()[QStringLiteral("readOnly")].toBool(true));

    // A folder's entry has no "size"; the whole reply is one line of sorted JSON.
    const LoopbackReply tree = send(QStringLiteral("GET"), QStringLiteral("/files/tree"));
    const QJsonArray entries = tree.data()[QStringLiteral("files")].toArray();
    // The listing covers one level: docs and notes.txt count, while docs/new.txt does not.
    ASSERT_EQ(entries.size(), 2) << tree.body.toStdString();
    EXPECT_EQ(entries[0][QStringLiteral("type")].toString(), "directory");
    EXPECT_FALSE(entries[0].toObject().contains(QStringLiteral("size")));
    EXPECT_EQ(entries[1][QStringLiteral("size")].toInteger(), 6);
    // The literal prefix would break on any blank or line break between tokens and on keys in
    // another order.
    EXPECT_TRUE(tree.body.startsWith(R"({"data":{"files":[{"modifiedAt":")")) << tree.body.toStdString();

    // The new name replaces the last component alone, so the file stays in docs.
    const LoopbackReply renamed =
        send(QStringLiteral("POST"), QStringLiteral("/files/rename"), R"({"path":"docs/new.txt","newName":"renamed.txt"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body.toStdString();
    EXPECT_EQ(renamed.data()[QStringLiteral("path")].toString(), "docs/renamed.txt");
    EXPECT_EQ(renamed.data()[QStringLiteral("name")].toString(), "renamed.txt");
    EXPECT_TRUE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("docs/renamed.txt"))));

    const LoopbackReply snapshot = send(QStringLiteral("GET"), QStringLiteral("/files/snapshot"));
    ASSERT_EQ(snapshot.status, 200) << snapshot.body.toStdString();
    EXPECT_EQ(snapshot.data()[QStringLiteral("projectId")].toString(), projectID);
    // The files are notes.txt and docs/renamed.txt, with 6 + 0 bytes; docs is the one directory,
    // so the project's root is not counted.
    EXPECT_EQ(snapshot.data()[QStringLiteral("fileCount")].toInt(), 2);
    EXPECT_EQ(snapshot.data()[QStringLiteral("directoryCount")].toInt(), 1);
    EXPECT_EQ(snapshot.data()[QStringLiteral("totalBytes")].toInteger(), 6);

    // The delete echoes the query's path as it was sent.
    const LoopbackReply deleted = send(QStringLiteral("DELETE"), QStringLiteral("/files?path=%2Fnotes.txt%2F"));
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    const QJsonObject data = deleted.data().toObject();
    // QJsonObject returns its keys sorted, so this list must be in alphabetical order, and it also
    // excludes further fields.
    EXPECT_EQ(data.keys(), (QStringList{"deleted", "path", "trashId"}));
    EXPECT_TRUE(data["deleted"].toBool());
    EXPECT_EQ(data["path"].toString(), "/notes.txt/");
    EXPECT_TRUE(data["trashId"].toString().startsWith("trash_"));

    const QJsonArray items = send(QStringLiteral("GET"), QStringLiteral("/trash")).data()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0][QStringLiteral("trashId")], data["trashId"]);
    // The entry keeps the path relative to the project without outer slashes, unlike the delete's
    // echo of "/notes.txt/".
    EXPECT_EQ(items[0][QStringLiteral("originalPath")].toString(), "notes.txt");
    EXPECT_EQ(items[0][QStringLiteral("projectId")].toString(), projectID);
    // Just the presence is checked, because the value depends on when the test runs.
    EXPECT_TRUE(items[0].toObject().contains(QStringLiteral("expiresAt")));
}

// The phone's own round trip, sealed end to end by the independent client: create, read, update
// with the hash it read, a second update with that stale hash, delete, list the trash, restore.
TEST_F(ProjectFileRoutes, APhoneEditsAFileUnderItsHashAndRestoresItFromTheTrash)
{
    qint64 sequence = 0;
    // The counter is captured by reference and raised before each call, so each request carries a
    // higher sequence number and a matching request id. The client prints an outer object whose
    // "body" is itself JSON text, hence the second parse; the pair returned is the HTTP status and
    // that inner object.
    const auto request = [&](const QString& method, const QString& rest, const QJsonObject& query = {},
                             const QByteArray& body = {}) {
        ++sequence;
        const QJsonObject reply =
            parseJSON(runPhoneClient(QStringLiteral("request"),
                                     phoneRequest(server->port(), phone, method,
                                                  QStringLiteral("/api/v2/projects/") + projectID + rest, sequence,
                                                  QStringLiteral("r-%1").arg(sequence), body, query)))
                .toObject();
        // This holds for refusals as well as successes: the 409 below must arrive sealed too.
        EXPECT_TRUE(reply["sealed"].toBool()) << method.toStdString() << ' ' << rest.toStdString();
        return std::make_pair(reply["status"].toInt(), parseJSON(reply["body"].toString().toUtf8()).toObject());
    };
    const QString file = files.inProject(QStringLiteral("todo.txt"));

    // Inside the raw string, \n is JSON's escape, so the file receives a real newline.
    const auto [created, createdBody] = request("POST", "/files", {}, R"({"path":"todo.txt","type":"file","content":"one\n"})");
    ASSERT_EQ(created, 200);
    const QString firstHash = createdBody["data"]["baseHash"].toString();
    // The hash is treated as opaque: its length is pinned, and after that it is just compared and
    // sent back.
    EXPECT_EQ(firstHash.size(), 64);

    const auto [read, readBody] = request("GET", "/files/content", {{"path", "todo.txt"}});
    ASSERT_EQ(read, 200);
    EXPECT_EQ(readBody["data"]["content"].toString(), "one\n");
    EXPECT_EQ(readBody["data"]["baseHash"].toString(), firstHash);

    // The same bytes are sent twice. The first time the hash matches the content "one\n"; after
    // that update the file holds "two\n", so the repeat carries a stale hash and is a conflict.
    const QByteArray update = R"({"path":"todo.txt","content":"two\n","baseHash":")" + firstHash.toUtf8() + "\"}";
    const auto [updated, updatedBody] = request("PUT", "/files/content", {}, update);
    ASSERT_EQ(updated, 200);
    EXPECT_EQ(updatedBody["data"]["content"].toString(), "two\n");
    EXPECT_NE(updatedBody["data"]["baseHash"].toString(), firstHash);

    const auto [stale, staleBody] = request("PUT", "/files/content", {}, update);
    EXPECT_EQ(stale, 409);
    EXPECT_EQ(staleBody["error"]["code"].toString(), "FILE_CONFLICT");
    EXPECT_EQ(staleBody["error"]["message"].toString(), "File changed or already exists.");
    // The error names the request it answers: create, read and update were r-1 to r-3, which makes
    // the stale update r-4.
    EXPECT_EQ(staleBody["requestId"].toString(), "r-4");
    EXPECT_EQ(ProjectFilesFixture::read(file), "two\n");

    const auto [deleted, deletedBody] = request("DELETE", "/files", {{"path", "todo.txt"}});
    ASSERT_EQ(deleted, 200);
    const QString trashID = deletedBody["data"]["trashId"].toString();
    EXPECT_TRUE(trashID.startsWith("trash_"));
    EXPECT_FALSE(ProjectFilesFixture::exists(file));

    const auto [listed, listedBody] = request("GET", "/trash");
    ASSERT_EQ(listed, 200);
    ASSERT_EQ(listedBody["data"]["items"].toArray().size(), 1);
    // The listing must name the entry by the id the delete returned, as that id is what the
    // restore route takes.
    EXPECT_EQ(listedBody["data"]["items"][0]["trashId"].toString(), trashID);

    const auto [restored, restoredBody] = request("POST", "/trash/" + trashID + "/restore");
    ASSERT_EQ(restored, 200);
    EXPECT_EQ(restoredBody["data"]["originalPath"].toString(), "todo.txt");
    // The restore brings back the text as it was when deleted, after the update, not the text the
    // file was created with.
    EXPECT_EQ(ProjectFilesFixture::read(file), "two\n");
    const QJsonObject emptied = request("GET", "/trash").second;
    EXPECT_TRUE(emptied["data"]["items"].toArray().isEmpty());
}

} // namespace project_file_routes_test
