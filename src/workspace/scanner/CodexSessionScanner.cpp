/*
 * Finds Codex session files under a data folder and turns each into a DiscoveredCodexSession,
 * reading only a bounded head of every file. A scan loads the title index, lists the candidate
 * files, parses each head for an id, a working directory, a title and a date, then keeps the
 * latest file per session id and sorts by last activity. Scans and changes of folder run one after
 * another on a single-thread executor, which alone touches m_folder once the object is built;
 * m_nextFolder, under a mutex, holds the folder asked for last. Files that cannot be used are
 * skipped, and only an unusable data folder raises an error.
 */
#include "workspace/scanner/CodexSessionScanner.h"

#include "core/json/FirstString.h"
#include "core/json/JSONLines.h"
#include "core/json/JSONWriter.h"
#include "core/text/GraphemeText.h"
#include "core/text/VisibleHistoryText.h"
#include "workspace/catalogue/CatalogueText.h"
#include "workspace/scanner/CodexSessionScannerError.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>

namespace {

const QString sessionsName = QStringLiteral("sessions");
const QString archivedSessionsName = QStringLiteral("archived_sessions");
const QString indexName = QStringLiteral("session_index.jsonl");

// Limits only titles taken from a user message; those from the index or the metadata are used at
// full length.
constexpr qsizetype titleLength = 100;

// Broken JSON, arrays and bare values all give nothing, and the callers pass over such a line, so
// one damaged line does not spoil the rest of the file.
std::optional<QJsonObject> jsonObjectLine(QStringView line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The lines of a head, found only as far as a step reads, each parsed at most once and only
// when a step asks for it: most heads are decided by their first few lines.
class ParsedLines {
public:
    // Keeps only a view, so the text must stay alive and unchanged for as long as this object is
    // used.
    explicit ParsedLines(QStringView text) : m_text(text) {}

    // Whether there is a line at the index (finding the lines up to it).
    bool has(qsizetype index)
    {
        while (qsizetype(m_lines.size()) <= index) {
            const std::optional<QStringView> line = nextJSONLine(m_text, m_position);
            if (!line)
                return false;
            m_lines.push_back(*line);
            m_objects.emplace_back();
        }
        return true;
    }
    // Finds all remaining lines, though it parses none of them, so it belongs only where the whole
    // head is needed anyway.
    qsizetype size()
    {
        while (has(qsizetype(m_lines.size()))) {
        }
        return qsizetype(m_lines.size());
    }
    // The index must be that of an existing line: the result of has() is not checked here, and the
    // callers make sure of it beforehand.
    const std::optional<QJsonObject>& object(qsizetype index)
    {
        has(index);
        auto& slot = m_objects[size_t(index)];
        if (!slot)
            slot = jsonObjectLine(m_lines[size_t(index)]);
        return *slot;
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
    // Runs in step with m_objects: has() appends to both, so one index serves a line and its parse
    // result.
    std::vector<QStringView> m_lines;
    // A deque, so that an object handed out stays where it is while later lines are found.
    std::deque<std::optional<std::optional<QJsonObject>>> m_objects;
};

// Some records wrap their data in a "payload" object and others carry it at the top level; callers
// can read both alike.
QJsonObject payloadOrSelf(const QJsonObject& record)
{
    const QJsonValue payload = record.value(QLatin1StringView("payload"));
    return payload.isObject() ? payload.toObject() : record;
}

// The first "session_meta" record wins, and the search stops there. Without one, the last line
// that holds an object stands in, found by walking back over results the first loop already
// cached. With no object at all the result is empty, has no id, and the file is skipped.
QJsonObject sessionMetaRecord(ParsedLines& lines)
{
    for (qsizetype i = 0; lines.has(i); ++i) {
        const auto& object = lines.object(i);
        if (object && firstString(*object, {QLatin1StringView("type")}) == QStringLiteral("session_meta"))
            return payloadOrSelf(*object);
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (const auto& object = lines.object(i))
            return payloadOrSelf(*object);
    }
    return {};
}

// Accepts a plain string, an object with text, or an array of such objects, whose texts are joined
// by line feeds: [{"text":"a"},{"type":"image"},{"text":"b"}] gives "a" and "b" on two lines. An
// object without text is passed over, but a single element that is not an object rejects the whole
// array.
std::optional<QString> contentText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        const QJsonArray elements = value.toArray();
        QStringList texts;
        for (const QJsonValue& element : elements) {
            if (!element.isObject())
                return std::nullopt;
            if (auto text = firstString(element.toObject(), {QLatin1StringView("text"), QLatin1StringView("content")}))
                texts.append(*text);
        }
        if (texts.isEmpty())
            return std::nullopt;
        return texts.join(QLatin1Char('\n'));
    }
    if (value.isObject())
        return firstString(value.toObject(), {QLatin1StringView("text"), QLatin1StringView("content")});
    return std::nullopt;
}

std::optional<QString> firstUserMessageTitle(ParsedLines& lines)
{
    for (qsizetype i = 0; lines.has(i); ++i) {
        const auto& line = lines.object(i);
        if (!line)
            continue;
        QJsonObject message = payloadOrSelf(*line);
        // The message may sit one level deeper, in an "item" inside the payload, so both wrappers
        // are taken off before the role is read.
        const QJsonValue item = message.value(QLatin1StringView("item"));
        if (item.isObject())
            message = item.toObject();
        if (firstString(message, {QLatin1StringView("role"), QLatin1StringView("author")}) != QStringLiteral("user"))
            continue;
        // "message" is tried only when "content" yields no text.
        std::optional<QString> text = contentText(message.value(QLatin1StringView("content")));
        if (!text)
            text = contentText(message.value(QLatin1StringView("message")));
        if (!text)
            continue;
        const QString trimmed = text->trimmed();
        // Codex opens a session with user-role blocks of its own (the environment, AGENTS.md);
        // the title is what the user first asked.
        if (trimmed.isEmpty() || !isVisibleHistoryText(trimmed))
            continue;
        return leadingGraphemes(trimmed, titleLength);
    }
    return std::nullopt;
}

// A head cut at the byte limit may end inside a character; that character is incomplete and
// is dropped, so the file is not lost for the way its bytes fell.
QByteArrayView withoutIncompleteTrailingCharacter(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: keep looking for the lead
        int length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        return length > back ? bytes.first(size - back) : bytes;
    }
    // No lead byte turned up, so this is not merely a cut character; the bytes stay as they are
    // and the decoder judges them.
    return bytes;
}

// A valid date earlier than realistic activity, so a session without a known time sorts last and
// loses to a dated duplicate.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

// Without a given folder the default one is used, so m_folder starts out set. The limit of one
// thread is what orders scans and folder changes and lets m_folder do without a lock; raising it
// would break both.
CodexSessionScanner::CodexSessionScanner(std::optional<QString> sessionStoreFolder, AppLogger logger)
    : m_folder(sessionStoreFolder ? std::move(sessionStoreFolder) : std::optional(defaultSessionStoreFolder())),
      m_logger(std::move(logger))
{
    m_nextFolder = m_folder;
    m_executor.setMaxThreadCount(1);
}

// Queued work captures this, so the members must outlive it.
CodexSessionScanner::~CodexSessionScanner()
{
    m_executor.waitForDone();
}

QString CodexSessionScanner::defaultSessionStoreFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".codex"));
}

// The folder is read when the job runs, not when it is queued, so a scan sees the folder changes
// queued before it and none queued after.
QCoro::Task<QList<DiscoveredCodexSession>> CodexSessionScanner::scanSessions()
{
    QFuture<QList<DiscoveredCodexSession>> scanned =
        QtConcurrent::run(&m_executor, [this] { return scanFolder(m_folder, m_logger); });
    co_return co_await scanned;
}

// Goes through the same queue as the scans, so it waits for running work and answers with the
// folder in force at that point.
QCoro::Task<std::optional<QString>> CodexSessionScanner::sessionStoreFolder()
{
    QFuture<std::optional<QString>> read = QtConcurrent::run(&m_executor, [this] { return m_folder; });
    co_return co_await read;
}

// Answers at once with the folder requested last, even while a scan of the previous one is still
// running.
std::optional<QString> CodexSessionScanner::nextSessionStoreFolder() const
{
    const QMutexLocker locker(&m_nextFolderMutex);
    return m_nextFolder;
}

// Publishes the new folder for nextSessionStoreFolder first, then queues the write to m_folder
// behind any scan already waiting, which still finishes on the old folder. The task completes once
// the write is done.
QCoro::Task<void> CodexSessionScanner::setSessionStoreFolder(std::optional<QString> folder)
{
    {
        const QMutexLocker locker(&m_nextFolderMutex);
        m_nextFolder = folder;
    }
    QFuture<void> written =
        QtConcurrent::run(&m_executor, [this, folder = std::move(folder)] { m_folder = folder; });
    co_await written;
}

QList<DiscoveredCodexSession> CodexSessionScanner::scanFolder(const std::optional<QString>& folder,
                                                              const AppLogger& logger)
{
    // An absent, empty or missing folder is an error, unlike an existing folder without sessions,
    // which gives an empty list.
    if (!folder || folder->isEmpty() || !QFileInfo::exists(*folder))
        throw CodexSessionScannerError::sessionStoreUnavailable();

    const QHash<QString, QString> index = loadSessionIndex(*folder);
    QList<DiscoveredCodexSession> kept;
    // Maps a normalised session id to its position in kept. Entries are only appended or replaced
    // in place during the loop, so the positions hold until the sort, after which the map is no
    // longer used.
    QHash<QString, qsizetype> keptByID;
    // One buffer serves all files in turn. Each parse must copy out what it keeps, because the
    // next read overwrites the text.
    HeadBuffer buffer;
    for (const QString& path : sessionFilePaths(*folder)) {
        std::optional<DiscoveredCodexSession> session = parseSessionFile(path, index, buffer);
        if (!session)
            continue;
        const QString key = catalogueText(session->providerSessionID);
        const auto found = keptByID.constFind(key);
        if (found == keptByID.cend()) {
            keptByID.insert(key, kept.size());
            kept.append(std::move(*session));
        } else if (!(kept[*found].lastActivityAt > session->lastActivityAt)) {
            // Equally late: the file listed later wins.
            kept[*found] = std::move(*session);
        }
    }
    // Latest first; sessions of the same time keep the order in which their ids were first met.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.lastActivityAt > b.lastActivityAt;
    });

    logger.debug("codex.sessions.scan-complete",
                 {{"store", QFileInfo(QDir::cleanPath(*folder)).fileName()}, {"sessions", kept.size()}});
    return kept;
}

QStringList CodexSessionScanner::sessionFilePaths(const QString& folder)
{
    const QDir root(folder);
    QStringList places;
    // Either the sessions folder or the index marks the folder as a Codex data folder, and then
    // only its two session folders are searched, which also keeps the index itself from being read
    // as a session. Otherwise the given folder is searched directly, as one that holds session
    // files itself.
    if (QFileInfo::exists(root.filePath(sessionsName)) || QFileInfo::exists(root.filePath(indexName)))
        places = {root.filePath(sessionsName), root.filePath(archivedSessionsName)};
    else
        places = {folder};

    QStringList paths;
    for (const QString& place : places) {
        // Without QDir::Hidden, dot-named entries below the place are neither listed nor
        // entered; without FollowSymlinks, a linked directory is not descended into.
        QDirIterator entries(place, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QFileInfo entry = entries.nextFileInfo();
            // Lowercased, so "a.JSONL" is taken as well.
            const QString suffix = entry.suffix().toLower();
            if (suffix == QStringLiteral("json") || suffix == QStringLiteral("jsonl"))
                paths.append(entry.filePath());
        }
    }
    return paths;
}

// Maps session ids to titles. The index is optional: when it is missing or not valid UTF-8 the map
// is empty, and titles come from the session files instead.
QHash<QString, QString> CodexSessionScanner::loadSessionIndex(const QString& folder)
{
    QHash<QString, QString> index;
    QFile file(QDir(folder).filePath(indexName));
    if (!file.open(QIODevice::ReadOnly))
        return index;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return index;
    qsizetype position = 0;
    while (const std::optional<QStringView> line = nextJSONLine(text, position)) {
        const std::optional<QJsonObject> object = jsonObjectLine(*line);
        if (!object)
            continue;
        const auto id = firstString(*object, {QLatin1StringView("id"), QLatin1StringView("sessionId"),
                                              QLatin1StringView("conversationId"), QLatin1StringView("session_id")});
        const auto name = firstString(*object, {QLatin1StringView("thread_name"), QLatin1StringView("title"),
                                                QLatin1StringView("name")});
        // Inserting replaces an earlier entry, so the last line for an id decides its title. The
        // key is normalised just as parseSessionFile normalises the id it looks up.
        if (id && name)
            index.insert(catalogueText(*id), *name);
    }
    return index;
}

// Reads and decodes at most headLimit bytes. The returned view points into the buffer and holds
// only until the buffer is next used. A file that cannot be opened, is empty or is not valid UTF-8
// gives nothing.
std::optional<QStringView> CodexSessionScanner::readSessionHead(const QString& path, HeadBuffer& buffer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Sized by the first file and reused for the rest, which spares an allocation per file.
    if (buffer.bytes.size() < headLimit)
        buffer.bytes.resize(headLimit);
    const qint64 read = file.read(buffer.bytes.data(), headLimit);
    if (read <= 0)
        return std::nullopt;
    // A full read counts as cut, even when the file ends exactly at the limit.
    const bool cut = read == headLimit;
    QByteArrayView bytes(buffer.bytes.constData(), read);
    if (cut)
        bytes = withoutIncompleteTrailingCharacter(bytes);
    // UTF-8 never takes fewer bytes than UTF-16 takes code units.
    if (buffer.text.size() < headLimit)
        buffer.text.resize(headLimit);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QChar* end = decoder.appendToBuffer(buffer.text.data(), bytes);
    if (decoder.hasError())
        return std::nullopt;
    QStringView text(buffer.text.constData(), end - buffer.text.constData());
    // The last line of a cut head is probably incomplete, so the text ends before the last line
    // feed. If there is none, the text stays whole as one line.
    if (cut) {
        const qsizetype lastLineFeed = text.lastIndexOf(QLatin1Char('\n'));
        if (lastLineFeed >= 0)
            text.truncate(lastLineFeed);
    }
    return text;
}

// Gives one spelling per directory, with links resolved, so that sessions started through
// different paths to a folder share a project path. A relative path is taken from the process's
// current directory.
std::optional<QString> CodexSessionScanner::canonicalDirectoryPath(const QString& path)
{
    const QString standardised = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // canonicalFilePath is empty for a path that does not exist, which the next check turns into
    // no result.
    const QFileInfo resolved(QFileInfo(standardised).canonicalFilePath());
    if (resolved.filePath().isEmpty() || !resolved.isDir())
        return std::nullopt;
    return resolved.filePath();
}

// Builds one session from a file's head. An id and a working directory that still exists are
// required, so sessions of a deleted folder are left out; title and date have fallbacks.
std::optional<DiscoveredCodexSession> CodexSessionScanner::parseSessionFile(const QString& path,
                                                                            const QHash<QString, QString>& index,
                                                                            HeadBuffer& buffer)
{
    const std::optional<QStringView> head = readSessionHead(path, buffer);
    if (!head)
        return std::nullopt;
    ParsedLines lines(*head);
    const QJsonObject meta = sessionMetaRecord(lines);

    const auto sessionID = firstString(meta, {QLatin1StringView("id"), QLatin1StringView("sessionId"),
                                              QLatin1StringView("conversationId"), QLatin1StringView("session_id")});
    if (!sessionID)
        return std::nullopt;
    const auto workingDirectory = firstString(meta, {QLatin1StringView("cwd"), QLatin1StringView("projectPath"),
                                                     QLatin1StringView("workspacePath"),
                                                     QLatin1StringView("project_path")});
    if (!workingDirectory)
        return std::nullopt;
    const std::optional<QString> projectPath = canonicalDirectoryPath(*workingDirectory);
    if (!projectPath)
        return std::nullopt;

    // Titles are tried from the cheapest and most explicit source on: the index, the metadata,
    // then the first user message, which may need more lines parsed. If all fail, the session id
    // serves as the title.
    std::optional<QString> title;
    if (const auto named = index.constFind(catalogueText(*sessionID)); named != index.cend())
        title = *named;
    if (!title)
        title = firstString(meta, {QLatin1StringView("thread_name"), QLatin1StringView("title"),
                                   QLatin1StringView("name"), QLatin1StringView("summary")});
    if (!title)
        title = firstUserMessageTitle(lines);

    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    // Used when the metadata yields no date: the file's modification time, or distantPast when
    // even that is not valid.
    const QDateTime fallBack = modified.isValid() ? modified : distantPast();
    std::optional<QDateTime> lastActivity;
    // The first of these keys to give a string decides, so an update time goes before the creation
    // time.
    if (const auto date = firstString(meta, {QLatin1StringView("lastActivityAt"), QLatin1StringView("updatedAt"),
                                             QLatin1StringView("createdAt"), QLatin1StringView("timestamp")}))
        lastActivity = parseISO8601(*date);

    return DiscoveredCodexSession{
        .providerSessionID = *sessionID,
        .projectPath = *projectPath,
        .title = title.value_or(*sessionID),
        .sourceFilePath = path,
        .lastActivityAt = lastActivity.value_or(fallBack),
    };
}
