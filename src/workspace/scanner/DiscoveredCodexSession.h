#pragma once

#include <QDateTime>
#include <QString>

// One session as the scanner of the Codex data folder found it, before it is matched to the
// catalogue. A plain value; it crosses from the scanner's thread as a copy.
struct DiscoveredCodexSession {
    QString providerSessionID;
    // Canonical absolute path of the session's working directory.
    QString projectPath;
    // Never empty.
    QString title;
    QString sourceFilePath;
    QDateTime lastActivityAt;

    // Every field, texts compared in their normalised form.
    bool operator==(const DiscoveredCodexSession& other) const;
};

size_t qHash(const DiscoveredCodexSession& session, size_t seed = 0) noexcept;
