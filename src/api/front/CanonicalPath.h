#pragma once

#include <QMap>
#include <QString>

// The canonical request target that an envelope's metadata carries, built byte for byte as the
// phone builds it: the path alone when there is no query; otherwise the path, "?", and the query
// items in ascending order of name (plain UTF-16 text order), each "name=value", joined by "&".
//
// Both parts arrive decoded and are percent-encoded again, as UTF-8 bytes with upper-case hex:
// - the path keeps   A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , = : @ /
//   (";" is encoded in the path);
// - names and values keep   A-Z a-z 0-9 - . _ ~ ! $ ' ( ) * + , ; : @ / ?
//   ("&" and "=" are encoded inside a name or value, so the pairs stay apart; "+" is kept).
// Everything else, spaces, "%", "#" and every non-ASCII byte included, becomes %XX.
QString canonicalPath(const QString& path, const QMap<QString, QString>& query);
