#pragma once

#include "platform/logging/AppLogger.h"
#include "workspace/scanner/DiscoveredCodexSession.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

// Reads the folder in which the Codex tool keeps its session logs ("sessions",
// "archived_sessions" and "session_index.jsonl") and reports one DiscoveredCodexSession per
// Codex session id, newest first. It only reads; it never writes into the folder.
//
// An actor: the folder field and every file read live on the scanner's own one-thread
// executor, so two scans asked for at once run one after the other and a folder replaced
// during a scan applies to the next one. Call the coroutines from a thread with an event loop
// (the main thread); the scanner must outlive the calls it is awaiting. scanSessions() throws
// CodexSessionScannerError.
class CodexSessionScanner {
public:
    // Without a folder, the ".codex" folder in the user's home directory.
    explicit CodexSessionScanner(std::optional<QString> sessionStoreFolder = std::nullopt,
                                 AppLogger logger = AppLogger(QStringLiteral("CodexSessionScanner")));
    ~CodexSessionScanner();
    CodexSessionScanner(const CodexSessionScanner&) = delete;
    CodexSessionScanner& operator=(const CodexSessionScanner&) = delete;

    QCoro::Task<QList<DiscoveredCodexSession>> scanSessions();

    QCoro::Task<std::optional<QString>> sessionStoreFolder();
    // Absent: every later scan throws sessionStoreUnavailable until a folder is set again.
    QCoro::Task<void> setSessionStoreFolder(std::optional<QString> folder);
    // The folder the next scan reads, as last set (also while the executor has yet to take it),
    // for callers that cannot wait. Any thread.
    std::optional<QString> nextSessionStoreFolder() const;

    static QString defaultSessionStoreFolder();

    // At most this many bytes of a session file are read, from its start.
    static constexpr qint64 headLimit = 524'288;

    // The blocking scan of one folder, on the calling thread. Throws CodexSessionScannerError.
    static QList<DiscoveredCodexSession> scanFolder(const std::optional<QString>& folder, const AppLogger& logger);

    // The buffers every head of one scan is read into: allocated at the first file, reused for
    // the rest, so a scan does not pay for a fresh large allocation (and its page faults) per file.
    struct HeadBuffer {
        QByteArray bytes;
        QString text;
    };

    // The head of a session file as text: at most headLimit bytes, strictly UTF-8, and when
    // the limit was reached, only what comes before the last line feed. Absent when the file
    // cannot be read, is empty or is not UTF-8. The text lives in the buffer until its next use.
    static std::optional<QStringView> readSessionHead(const QString& path, HeadBuffer& buffer);

    // The path with "." and ".." folded and symbolic links resolved, when it names an existing
    // directory. A relative path is taken relative to the current directory.
    static std::optional<QString> canonicalDirectoryPath(const QString& path);

private:
    static QStringList sessionFilePaths(const QString& folder);
    static QHash<QString, QString> loadSessionIndex(const QString& folder);
    static std::optional<DiscoveredCodexSession> parseSessionFile(const QString& path,
                                                                  const QHash<QString, QString>& index,
                                                                  HeadBuffer& buffer);

    QThreadPool m_executor;
    std::optional<QString> m_folder;
    // The folder as last set, readable at once; m_folder follows it on the executor.
    mutable QMutex m_nextFolderMutex;
    std::optional<QString> m_nextFolder;
    AppLogger m_logger;
};
