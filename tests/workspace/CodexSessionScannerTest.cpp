/*
 * Runs the session scanner over real folders in temporary directories and checks which sessions it
 * reports, with what title, project path, source file and time. One test copies a checked-in data
 * folder and compares it with a table of expected sessions; the others write small files for one
 * rule each, such as the folder layout, the read limit, the title length or line separators. File
 * times are set to a fixed value, so a session whose date cannot be read is recognised by that
 * time. Scans are asynchronous and are awaited before their results are checked.
 */
#include "support/AwaitTask.h"

#include "platform/logging/AppLogger.h"
#include "workspace/scanner/CodexSessionScanner.h"
#include "workspace/scanner/CodexSessionScannerError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using testsupport::await;

namespace {

// The modification time given to each file written here. A session expected to carry it has fallen
// back from its own date to the file's.
const QDateTime fileTime(QDate(2024, 6, 1), QTime(0, 0), QTimeZone::utc());

// Parses an ISO date and converts it to UTC, so that expected times do not depend on the zone of
// the machine.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Creates the missing parent folders, writes the bytes and then sets the modification time. The
// assertions return from this helper only, not from the calling test, so after a failure the test
// goes on and fails later as well.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    // The time is set after the written data has been closed, because a later write would move it
    // again. QFile needs an open file to set a time, and ReadWrite opens it without truncating
    // what was just written.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(fileTime, QFileDevice::FileModificationTime);
}

// A copy of the checked-in Codex data folder, with "@PROJECTS@" in every file standing for a
// folder of project directories made beside it ("alpha", "beta" and a link to "alpha").
struct CodexHome {
    // Declared before home and projects, whose initialisers ask it for their paths. The folder is
    // deleted together with this object, so the object must outlive the scan.
    QTemporaryDir temporary;
    QString home = temporary.filePath(QStringLiteral("codex-home"));
    QString projects = temporary.filePath(QStringLiteral("projects"));

    CodexHome()
    {
        QDir().mkpath(projects + QStringLiteral("/alpha"));
        QDir().mkpath(projects + QStringLiteral("/beta"));
        QFile::link(projects + QStringLiteral("/alpha"), projects + QStringLiteral("/link-to-alpha"));
        // The temporary folder may itself lie behind a link. Resolving it here, after the folder
        // exists, makes project() return the same resolved form that the scan is expected to
        // report.
        projects = QFileInfo(projects).canonicalFilePath();
        const QString fixture = QStringLiteral(OSTREL_TEST_SOURCE_DIR "/workspace/fixtures/codex-home");
        // Without the Hidden filter the iterator would skip the dot files, and the copy would lose
        // the entries that the scan has to ignore.
        QDirIterator files(fixture, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString source = files.next();
            QFile file(source);
            file.open(QIODevice::ReadOnly);
            QByteArray bytes = file.readAll();
            bytes.replace("@PROJECTS@", projects.toUtf8());
            // Cutting off the fixture's own path leaves the relative part with its leading slash,
            // so a file at "/sessions/x.jsonl" below the fixture lands at home +
            // "/sessions/x.jsonl".
            writeFile(home + source.mid(fixture.size()), bytes);
        }
        // The hidden entries must be there for the scan to pass them over.
        EXPECT_TRUE(QFile::exists(home + QStringLiteral("/sessions/.cache/rollout-in-hidden-folder.jsonl")));
        EXPECT_TRUE(QFile::exists(home + QStringLiteral("/sessions/2025/02/01/.rollout-hidden.jsonl")));
    }

    QString project(const char* name) const { return projects + u'/' + QLatin1StringView(name); }
};

// Returns a pointer into the given list, or null when no session has the id. The list must stay
// alive and unchanged while the pointer is used. Of several sessions with one id the first is
// returned.
const DiscoveredCodexSession* find(const QList<DiscoveredCodexSession>& sessions, const QString& id)
{
    for (const auto& session : sessions)
        if (session.providerSessionID == id)
            return &session;
    return nullptr;
}

// One row of the expected result. The project is given by its folder name, because the full path
// is known only once the temporary folder exists.
struct ExpectedSession {
    const char* name;
    const char* id;
    const char* project;
    QString title;
    const char* file; // ending of the source file path
    QDateTime lastActivityAt;
};

TEST(CodexSessionScanner, ReadsTheSessionsOfTheFixtureFolder)
{
    CodexHome codex;
    CodexSessionScanner scanner(codex.home);
    const QList<DiscoveredCodexSession> sessions = await(scanner.scanSessions());

    // Each row stands for one rule about reading a session file, told by its name. Rows expecting
    // fileTime have no date that the scanner can read. For the two duplicated ids, the file ending
    // shows which of the copies was chosen.
    const ExpectedSession expected[] = {
        {"later index line names the session", "s-index", "alpha", QStringLiteral("Renamed in the index"),
         "/sessions/2025/01/31/rollout-2025-01-31T09-15-00-s-index.jsonl", utc("2025-01-31T09:15:00Z")},
        {"blank thread_name falls through to title; offset date; dot-dot folded", "s-meta-title", "beta",
         QStringLiteral("Title from the metadata"), "/rollout-2025-01-31T10-00-00-s-meta-title.jsonl",
         utc("2025-02-01T08:00:00Z")},
        {"direct message shape; fractional date falls back to the file time", "s-direct", "alpha",
         QStringLiteral("Fix the flaky build on the release branch"), "/rollout-s-direct.jsonl", fileTime},
        {"payload message shape joins text elements; cwd through a link; bad first date not followed",
         "s-payload", "alpha", QStringLiteral("Look at this screenshot\nand fix the layout"), "/rollout-s-payload.jsonl",
         fileTime},
        {"item message shape; capital extension", "s-item", "beta", QStringLiteral("Item message text"),
         "/rollout-s-item.JSONL", utc("2025-02-02T08:30:00Z")},
        {"blank content string keeps message unread: the id is the title", "s-blank-content", "beta",
         QStringLiteral("s-blank-content"), "/rollout-s-blank-content.jsonl", utc("2025-02-03T08:30:00Z")},
        {"no session_meta line: the last object line is the metadata", "s-last-object", "beta",
         QStringLiteral("Summary of the last object"), "/rollout-no-meta-line.jsonl", utc("2025-02-04T00:00:00Z")},
        {"equal dates: the archived copy listed later wins", "s-dup-equal", "alpha", QStringLiteral("Archived copy"),
         "/archived_sessions/2025/01/rollout-s-dup-equal.jsonl", utc("2025-01-20T00:00:00Z")},
        {"different dates: the later one wins wherever it lies", "s-dup-later", "alpha",
         QStringLiteral("Later live copy"), "/sessions/2025/01/31/rollout-s-dup-later.jsonl",
         utc("2025-01-21T00:00:00Z")},
        {"current Codex rollout: injected context is passed over for the title; its fractional dates stay unread",
         "s-current", "alpha", QStringLiteral("Why does the deploy script take so long?"),
         "/sessions/2026/12/14/rollout-2026-12-14T08-20-10-s-current.jsonl", fileTime},
    };
    for (const ExpectedSession& row : expected) {
        SCOPED_TRACE(row.name);
        const DiscoveredCodexSession* session = find(sessions, QString::fromLatin1(row.id));
        // Stops the test here, since the checks below follow the pointer.
        ASSERT_NE(session, nullptr);
        // Both operands are resolved paths: a working directory written with dot-dot or through
        // the link must come out as the plain project folder.
        EXPECT_EQ(session->projectPath, codex.project(row.project));
        EXPECT_EQ(session->title, row.title);
        EXPECT_TRUE(session->sourceFilePath.startsWith(codex.home)) << session->sourceFilePath.toStdString();
        EXPECT_TRUE(session->sourceFilePath.endsWith(QLatin1StringView(row.file)))
            << session->sourceFilePath.toStdString();
        EXPECT_EQ(session->lastActivityAt, row.lastActivityAt);
    }
    // Not sessions: a number as id, a missing or non-text working directory, a pretty-printed
    // file, invalid UTF-8, hidden files and folders, a .txt file, an index entry by itself.
    EXPECT_EQ(sessions.size(), std::size(expected));

    // Compares neighbours, starting at the second element so that i - 1 is valid. Equal times are
    // allowed, as several sessions share the file time.
    for (qsizetype i = 1; i < sessions.size(); ++i)
        EXPECT_GE(sessions[i - 1].lastActivityAt, sessions[i].lastActivityAt) << "newest first";
}

TEST(CodexSessionScanner, FolderLayoutDecidesWhereSessionFilesAreSearched)
{
    // A minimal session file with placeholders for the id and working directory. It carries no
    // date, so the sessions made from it share the same file time.
    const QByteArray session = "{\"type\":\"session_meta\",\"payload\":{\"id\":\"@ID@\",\"cwd\":\"@CWD@\"}}\n";
    struct Case {
        const char* name;
        QStringList files; // relative paths of session files, the id is the file's base name
        QStringList extra; // other files to create, empty
        QStringList expectedIDs;
    };
    const Case cases[] = {
        {"neither sessions nor index: the folder itself, recursively",
         {QStringLiteral("top.jsonl"), QStringLiteral("deep/down/nested.json")},
         {},
         {QStringLiteral("nested"), QStringLiteral("top")}},
        {"index without sessions: only archived_sessions is searched",
         {QStringLiteral("top.jsonl"), QStringLiteral("archived_sessions/old.jsonl")},
         {QStringLiteral("session_index.jsonl")},
         {QStringLiteral("old")}},
        {"index alone with nothing archived finds nothing", {QStringLiteral("top.jsonl")},
         {QStringLiteral("session_index.jsonl")},
         {}},
        {"sessions folder: files beside it are not read",
         {QStringLiteral("top.jsonl"), QStringLiteral("sessions/a.jsonl")},
         {},
         {QStringLiteral("a")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString home = folder.filePath(QStringLiteral(".codex"));
        for (const QString& file : row.files) {
            QByteArray bytes = session;
            // The id comes from the file name up to its first dot, so "deep/down/nested.json"
            // yields the id "nested". The folder used as working directory exists.
            bytes.replace("@ID@", QFileInfo(file).baseName().toUtf8()).replace("@CWD@", folder.path().toUtf8());
            writeFile(home + u'/' + file, bytes);
        }
        // These files are empty: the presence of the index is enough to change where the scanner
        // looks, whatever it contains.
        for (const QString& file : row.extra)
            writeFile(home + u'/' + file, {});
        CodexSessionScanner scanner(home);
        QStringList ids;
        for (const auto& found : await(scanner.scanSessions()))
            ids.append(found.providerSessionID);
        // The sessions have equal times, so newest first settles no order among them. Sorting the
        // ids makes the comparison independent of it.
        ids.sort();
        EXPECT_EQ(ids, row.expectedIDs);
    }
}

TEST(CodexSessionScanner, SymlinkedDirectoriesAreNotDescended)
{
    QTemporaryDir folder;
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    // A valid session by itself, so an empty result can come only from not following the link to
    // its folder.
    writeFile(elsewhere + QStringLiteral("/linked.jsonl"),
              "{\"id\":\"s-linked\",\"cwd\":\"" + folder.path().toUtf8() + "\"}\n");
    QDir().mkpath(folder.filePath(QStringLiteral("home/sessions")));
    QFile::link(elsewhere, folder.filePath(QStringLiteral("home/sessions/link")));
    CodexSessionScanner scanner(folder.filePath(QStringLiteral("home")));
    EXPECT_TRUE(await(scanner.scanSessions()).isEmpty());
}

// The head is cut at 524,288 bytes: only the complete lines before the last line feed count.
TEST(CodexSessionScanner, LargeFilesAreReadOnlyUpToTheHeadLimit)
{
    QTemporaryDir folder;
    const QByteArray cwd = folder.path().toUtf8();
    // Appends the fill character until the text has the given total size, which must not be below
    // its present size. It places the bytes that follow at an exact distance from the limit.
    const auto padTo = [](QByteArray bytes, qsizetype size, char fill) {
        bytes.append(QByteArray(size - bytes.size(), fill));
        return bytes;
    };
    // Neither line has a session_meta type, so the last object line that is read supplies the
    // metadata. The reported id therefore tells whether the final line was seen.
    const QByteArray first = "{\"id\":\"s-first\",\"cwd\":\"" + cwd + "\"}\n";
    // The leading line feed ends the padding line before it. There is no closing line feed, which
    // makes this the line that is lost when the head is cut.
    const QByteArray last = "\n{\"id\":\"s-last\",\"cwd\":\"" + cwd + "\"}";

    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expectedID;
    };
    // In the first case the file has exactly 524,288 bytes, so the head is cut at its last line
    // feed and s-last is dropped, leaving s-first. With 524,287 bytes the file is read whole and
    // s-last wins. In the two character cases the padding ends one or two bytes before the limit,
    // so the head holds one of two bytes, or two of four. The cut character must not make the
    // earlier complete line unreadable as UTF-8.
    const Case cases[] = {
        {"exactly the limit without a final line feed loses its complete last line",
         padTo(first, CodexSessionScanner::headLimit - last.size(), 'x') + last, QStringLiteral("s-first")},
        {"one byte short of the limit is read whole",
         padTo(first, CodexSessionScanner::headLimit - last.size() - 1, 'x') + last, QStringLiteral("s-last")},
        {"no line feed in the head: one cut line, nothing parses",
         padTo("{\"id\":\"s-long\",\"cwd\":\"" + cwd + "\",\"pad\":\"", CodexSessionScanner::headLimit + 10, 'x') + "\"}\n",
         std::nullopt},
        {"the limit falls inside a two-byte character: the character is dropped, not the file",
         padTo(first, CodexSessionScanner::headLimit - 1, 'x') + "\xc3\xa9" + "tail\n", QStringLiteral("s-first")},
        {"the limit falls inside a four-byte character without any line feed after the first line",
         padTo(first + "{\"pad\":\"", CodexSessionScanner::headLimit - 2, 'x') + "\xf0\x9f\x98\x80\"}\n",
         QStringLiteral("s-first")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        // The folder has neither a sessions folder nor an index, so the scanner searches the
        // folder itself and finds this file.
        writeFile(home.filePath(QStringLiteral("big.jsonl")), row.bytes);
        CodexSessionScanner scanner(home.path());
        const auto sessions = await(scanner.scanSessions());
        if (row.expectedID) {
            ASSERT_EQ(sessions.size(), 1);
            EXPECT_EQ(sessions[0].providerSessionID, *row.expectedID);
        } else {
            EXPECT_TRUE(sessions.isEmpty());
        }
    }
}

TEST(CodexSessionScanner, TitleIsCutAtOneHundredUserPerceivedCharacters)
{
    struct Case {
        const char* name;
        QString message;
        QString expectedTitle;
    };
    // Holds 99 letters despite its name, so whatever a case appends first is the hundredth
    // character.
    const QString hundred = QString(99, u'a');
    const QString combining = QStringLiteral("e\u0301");
    // Three emoji joined by two U+200D make one visible character out of eight UTF-16 units. The
    // expected title thus has 99 + 8 = 107 units, and a cut at 100 units would split the sequence.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const Case cases[] = {
        {"plain text", hundred + QStringLiteral("bc"), hundred + QStringLiteral("b")},
        {"a combining accent stays with its letter", hundred + combining + QStringLiteral("z"), hundred + combining},
        {"an emoji sequence counts once", hundred + family + QStringLiteral("z"), hundred + family},
        {"exactly one hundred stays whole", hundred + QStringLiteral("b"), hundred + QStringLiteral("b")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        // Building the message with QJsonDocument takes care of the escaping. The metadata line
        // written before it has no title, so the title has to come from this message.
        const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                          {QStringLiteral("content"), row.message}})
                                    .toJson(QJsonDocument::Compact);
        writeFile(home.filePath(QStringLiteral("s.jsonl")),
                  "{\"type\":\"session_meta\",\"payload\":{\"id\":\"s\",\"cwd\":\"" + home.path().toUtf8() + "\"}}\n"
                      + text + "\n");
        CodexSessionScanner scanner(home.path());
        const auto sessions = await(scanner.scanSessions());
        ASSERT_EQ(sessions.size(), 1);
        EXPECT_EQ(sessions[0].title, row.expectedTitle);
    }
}

// Codex writes text raw inside its JSON strings, U+2028, U+2029 and U+0085 included; a record
// ends at its line feed only. The file is as Codex 0.172 writes three exchanges, its session's
// instructions and its middle exchange holding those characters: its session is found, and a
// title read from a message or the index keeps them.
TEST(CodexSessionScanner, TextsHoldingUnicodeLineBreaksAreReadWhole)
{
    QFile fixture(QStringLiteral(OSTREL_TEST_SOURCE_DIR "/codex/fixtures/rollout-separators-in-texts.jsonl"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = fixture.readAll().split('\n');
    // Guards the fixture itself: if the raw separator were lost from the file, the cases below
    // would pass without testing anything.
    ASSERT_TRUE(records[0].contains("\xe2\x80\xa8"));
    const QByteArray id = "01a2b3c4-0000-7000-8000-000000000172";
    const QString separators = QStringLiteral("\u2028line separator\u2029paragraph separator\u0085next line");
    struct Case {
        const char* name;
        // The records of the fixture to leave out: the first exchange's are 3 to 8.
        qsizetype dropFrom;
        qsizetype dropTo;
        QByteArray index;
        QString title;
    };
    const Case cases[] = {
        {"the whole file: the first exchange gives the title", 0, 0, {}, QStringLiteral("What is in the project?")},
        {"without its first exchange: the title holds the characters", 3, 9, {},
         QStringLiteral("Split these:") + separators},
        {"named in the index by a name holding them", 0, 0,
         "{\"id\":\"" + id + "\",\"thread_name\":\"Named\xe2\x80\xa8in\xe2\x80\xa9the\xc2\x85index\"}\n",
         QStringLiteral("Named\u2028in\u2029the\u0085index")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        // The scan reports working directories with links resolved, so the path compared with it
        // below is resolved as well.
        const QString project = QFileInfo(home.path()).canonicalFilePath();
        QByteArray bytes;
        for (qsizetype i = 0; i < records.size(); ++i) {
            // The empty piece that split() leaves after the final line feed is skipped, and each
            // kept record gets its line feed back. The replacement works on a copy, since the
            // records are used again by the next case.
            if ((i < row.dropFrom || i >= row.dropTo) && !records[i].isEmpty())
                bytes += QByteArray(records[i]).replace("@PROJECTS@/alpha", project.toUtf8()) + '\n';
        }
        writeFile(home.filePath(QStringLiteral("sessions/2026/12/15/rollout-2026-12-15T05-10-00-separators.jsonl")), bytes);
        // An index is written for the one case that needs it, because a name found there takes
        // precedence over the title from the messages.
        if (!row.index.isEmpty())
            writeFile(home.filePath(QStringLiteral("session_index.jsonl")), row.index);
        CodexSessionScanner scanner(home.path());
        const QList<DiscoveredCodexSession> sessions = await(scanner.scanSessions());
        ASSERT_EQ(sessions.size(), 1);
        EXPECT_EQ(sessions[0].providerSessionID, QString::fromLatin1(id));
        EXPECT_EQ(sessions[0].projectPath, project);
        EXPECT_EQ(sessions[0].title, row.title);
    }
}

TEST(CodexSessionScanner, MissingFolderIsUnavailableAndAScanLogsItsCount)
{
    QList<AppLogger::Entry> entries;
    // The sink refers to the local list, so it must be removed before the list goes out of scope.
    AppLogger::setSink([&entries](const AppLogger::Entry& entry) { entries.append(entry); });
    QTemporaryDir folder;
    CodexSessionScanner scanner(folder.filePath(QStringLiteral("absent")));
    EXPECT_THROW(await(scanner.scanSessions()), CodexSessionScannerError);

    // Having no folder at all must fail in the same way as a folder that does not exist.
    QCoro::waitFor(scanner.setSessionStoreFolder(std::nullopt));
    EXPECT_THROW(await(scanner.scanSessions()), CodexSessionScannerError);
    EXPECT_TRUE(entries.isEmpty()) << "a failed scan logs nothing";

    const QString empty = folder.filePath(QStringLiteral(".codex"));
    QDir().mkpath(empty);
    // The trailing slash must not leave the folder name in the log line empty; ".codex" is
    // expected there.
    QCoro::waitFor(scanner.setSessionStoreFolder(empty + u'/'));
    EXPECT_TRUE(await(scanner.scanSessions()).isEmpty());
    // Removed before the assertion below, which may leave the test early while the sink still
    // points to the local list.
    AppLogger::setSink(nullptr);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].category, QStringLiteral("CodexSessionScanner"));
    EXPECT_EQ(entries[0].message, QStringLiteral("[DEBUG] codex.sessions.scan-complete store=.codex sessions=0"));
}

TEST(CodexSessionScanner, DefaultFolderIsDotCodexInTheHomeFolder)
{
    EXPECT_EQ(CodexSessionScanner::defaultSessionStoreFolder(), QDir::homePath() + QStringLiteral("/.codex"));
    // Built without a folder, the scanner must report the default one. Nothing is scanned, so the
    // test does not depend on what the user's home folder contains.
    CodexSessionScanner scanner;
    EXPECT_EQ(await(scanner.sessionStoreFolder()), CodexSessionScanner::defaultSessionStoreFolder());
}

} // namespace
