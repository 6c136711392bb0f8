/*
 * Fits a path to a prefix and a list of accepted words per position, giving back its segments.
 */
#include "api/front/AgentRouteTable.h"

std::optional<QStringList> AgentRouteSegments::match(const QString& path) const
{
    if (!path.startsWith(prefix))
        return std::nullopt;
    // With prefix "/a/", "/a/x//y/" gives "x" and "y".
    const QStringList parts = path.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != positions.size())
        return std::nullopt;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringList& words = positions.at(i);
        if (!words.contains(QStringLiteral("*")) && !words.contains(parts.at(i)))
            return std::nullopt;
    }
    return parts;
}
