/*
 * Cuts the last component out by index, so "/a/b//" gives "b" and an empty path gives "".
 */
#include "environments/records/ProjectPathName.h"

QString projectPathName(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    if (end == 1 && path.at(0) == u'/')
        return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}
