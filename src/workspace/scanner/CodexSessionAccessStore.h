#pragma once

#include "platform/files/UserDefaults.h"

#include <QString>

#include <optional>

// Keeps the user's grant to the Codex data folder across launches: the folder's bookmark
// (platform/SecurityScopedBookmark.h) lies in user defaults under one key. It holds no folder
// itself and never starts or stops access; whoever uses the folder does that. Main thread only.
class CodexSessionAccessStore {
public:
    static inline const QString defaultBookmarkKey = QStringLiteral("agent.codex.session-store.bookmark");

    explicit CodexSessionAccessStore(UserDefaults defaults, QString bookmarkKey = defaultBookmarkKey);

    // Makes a bookmark of the folder and stores it in place of any earlier one. Throws
    // SecurityScopedBookmarkError when it cannot be made; nothing is stored then.
    void saveBookmark(const QString& folderPath);

    // The stored folder, or nothing when no bookmark is stored or it no longer resolves (the
    // bytes stay as they are). A stale bookmark is made again and stored; if that fails the old
    // bytes stay and the folder is still returned. Never throws.
    std::optional<QString> resolveBookmark();

    const QString& bookmarkKey() const { return m_bookmarkKey; }

private:
    UserDefaults m_defaults;
    QString m_bookmarkKey;
};
