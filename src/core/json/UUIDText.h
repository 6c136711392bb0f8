#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// A UUID written as ids cross the wire: 8-4-4-4-12 hexadecimal digits, either letter case, with
// nothing around it (no braces, no blanks). The nil UUID is a UUID like any other.
std::optional<QUuid> uuidFromText(QStringView text);

// How ids are written on the wire and in the log: lower case, without braces.
QString uuidText(const QUuid& id);
