#pragma once

#include "platform/AgentError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A lasting grant to a folder (or file) the user chose, kept across launches as opaque bytes.
// There is no sandbox here, so the bytes record the folder's absolute path and its identity on
// disk (device and inode). Resolving gives the path back and reports the bookmark stale when
// something else now lives at that path (the folder was replaced); a path that no longer exists,
// or bytes that are not a bookmark, do not resolve. Callers still start and stop access around
// every use, as they would under a sandbox; both are no-ops here that keep a balance per path.
// Main thread only.
class SecurityScopedBookmarkError : public AgentError {
public:
    enum class Kind { CannotCreate };
    explicit SecurityScopedBookmarkError(Kind kind)
        : AgentError(QStringLiteral("The bookmark could not be created.")), kind(kind)
    {
    }
    OSTREL_AGENT_ERROR(SecurityScopedBookmarkError)
    Kind kind;
};

namespace SecurityScopedBookmark {

struct Resolved {
    QString path;
    // True when the item at the path is no longer the one the bookmark was made of; making a
    // new bookmark of the path refreshes it.
    bool isStale = false;
};

// Throws SecurityScopedBookmarkError when nothing exists at the path.
QByteArray create(const QString& path);

// Nothing when the bytes are not a bookmark or nothing exists at the recorded path any more.
std::optional<Resolved> resolve(const QByteArray& bookmark);

// Always grants access and counts it; every successful start is matched by one stop.
bool startAccessing(const QString& path);
void stopAccessing(const QString& path);
// The starts not yet matched by a stop, for checking that callers balance them.
int accessCount(const QString& path);

} // namespace SecurityScopedBookmark
