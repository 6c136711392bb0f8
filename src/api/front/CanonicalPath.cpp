#include "api/front/CanonicalPath.h"

#include <QByteArray>

namespace {

const QByteArray pathKeeps = QByteArrayLiteral("-._~!$&'()*+,=:@/");
const QByteArray queryItemKeeps = QByteArrayLiteral("-._~!$'()*+,;:@/?");

QString percentEncoded(const QString& text, const QByteArray& keeps)
{
    // toPercentEncoding keeps letters, digits and "-._~" itself; the rest of `keeps` is added.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(keeps));
}

} // namespace

QString canonicalPath(const QString& path, const QMap<QString, QString>& query)
{
    if (query.isEmpty())
        return path;
    // QMap iterates its keys in ascending order.
    QString target = percentEncoded(path, pathKeeps) + u'?';
    bool first = true;
    for (auto item = query.constBegin(); item != query.constEnd(); ++item) {
        if (!first)
            target += u'&';
        first = false;
        target += percentEncoded(item.key(), queryItemKeeps) + u'=' + percentEncoded(item.value(), queryItemKeeps);
    }
    return target;
}
