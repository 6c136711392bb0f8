/*
 * Text-only path helpers, a filtered directory walk and a display sort for the scanners. The walk
 * drops dot-named entries before the caller's visitor sees them, and the visitor's answer steers
 * the rest. The path helpers never touch the disk, so they also work for paths that do not exist.
 */
#include "environments/scanners/ProjectTreeWalk.h"

#include "core/text/LocalizedStandardOrder.h"

#include <QFileInfo>

#include <algorithm>

namespace ProjectTreeWalk {

QString folderPath(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.left(end);
}

QString parentFolder(const QString& path)
{
    const QString trimmed = folderPath(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    // "/a" (slash at 0) and "a" (no slash, -1) both give "/", while "/a/b/" gives "/a".
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

bool isPackageFolder(const FileManager::DirectoryEntry& entry)
{
    if (!entry.status.isDirectory())
        return false;
    static const QStringList suffixes{QStringLiteral(".app"),    QStringLiteral(".bundle"),
                                      QStringLiteral(".framework"), QStringLiteral(".plugin"),
                                      QStringLiteral(".xcodeproj"), QStringLiteral(".xcworkspace")};
    return std::any_of(suffixes.cbegin(), suffixes.cend(),
                       [&](const QString& suffix) { return entry.name.endsWith(suffix, Qt::CaseInsensitive); });
}

bool walk(const QString& folder, const Visitor& visit)
{
    // Entering a folder needs the execute permission besides the read permission.
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    FileManager::walkDirectory(folder, [&](const QString& path, const FileManager::DirectoryEntry& entry) {
        // Cuts off a hidden folder's whole subtree, not just the folder itself.
        if (entry.name.startsWith(u'.'))
            return FileManager::WalkStep::skipDescendants;
        return visit(path, entry);
    });
    return true;
}

void sortForDisplay(QStringList& texts)
{
    std::stable_sort(texts.begin(), texts.end(),
                     [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
}

} // namespace ProjectTreeWalk
