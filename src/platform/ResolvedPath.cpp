/*
 * Resolves a path by trying ever shorter leading parts until one exists, and compares paths as
 * text.
 */
#include "platform/ResolvedPath.h"

#include <QDir>
#include <QFileInfo>

QString resolvedPath(const QString& path)
{
    const QString standardised = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString existing = standardised;
    QString rest;
    while (true) {
        // Empty when the path does not exist. If only /a exists, /a/b/c moves c and then b into
        // rest, giving the resolved /a followed by b/c.
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return standardised;
        const QString component = existing.mid(slash + 1);
        rest = rest.isEmpty() ? component : component + QLatin1Char('/') + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool pathIsInside(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    // The closing slash keeps /data/ab from counting as inside /data/a.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}
