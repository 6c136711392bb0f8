#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// The JSON objects of a file that holds one per line, in order; lines that are not an object
// are passed over, and a file that cannot be read gives none.
inline QList<QJsonObject> readJSONObjectLines(const QString& path)
{
    QList<QJsonObject> objects;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            objects.append(document.object());
    }
    return objects;
}

} // namespace testsupport
