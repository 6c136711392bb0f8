/*
 * Keeps a folder's bookmark in user defaults and turns it back into a path, renewing the stored
 * bytes when they have gone stale.
 */
#include "workspace/scanner/CodexSessionAccessStore.h"

#include "platform/files/SecurityScopedBookmark.h"

CodexSessionAccessStore::CodexSessionAccessStore(UserDefaults defaults, QString bookmarkKey)
    : m_defaults(std::move(defaults)), m_bookmarkKey(std::move(bookmarkKey))
{
}

void CodexSessionAccessStore::saveBookmark(const QString& folderPath)
{
    // Made before defaults are touched, so a throw here leaves the earlier bookmark in place.
    const QByteArray bookmark = SecurityScopedBookmark::create(folderPath);
    m_defaults.setData(m_bookmarkKey, bookmark);
}

std::optional<QString> CodexSessionAccessStore::resolveBookmark()
{
    const std::optional<QByteArray> stored = m_defaults.data(m_bookmarkKey);
    if (!stored)
        return std::nullopt;
    const std::optional<SecurityScopedBookmark::Resolved> resolved = SecurityScopedBookmark::resolve(*stored);
    if (!resolved)
        return std::nullopt;
    // A stale bookmark still gave a path, so a fresh one is made from that path while it is known.
    // Only the renewal sits in the try block, because its failure must not cost the caller the
    // folder.
    if (resolved->isStale) {
        try {
            m_defaults.setData(m_bookmarkKey, SecurityScopedBookmark::create(resolved->path));
        } catch (const SecurityScopedBookmarkError&) {
            // The folder is still usable this launch; the old bytes stay for the next try.
        }
    }
    return resolved->path;
}
