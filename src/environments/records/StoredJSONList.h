#pragma once

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>

#include <optional>

// The lists a project record keeps in one column (modules, schemes, scripts): a compact JSON
// array of the elements' objects, each written with its members in declaration order, and
// read back in any member order. Pure; any thread.
namespace StoredJSONList {

template <class T>
QByteArray write(const QList<T>& elements)
{
    QList<OrderedJSONObject> objects;
    objects.reserve(elements.size());
    for (const T& element : elements)
        objects.append(element.toJSON());
    return writeOrderedJSONArray(objects);
}

// The elements, or nothing when the bytes are not a JSON array of T::fromJSON values. A list
// that does not read is never half read.
template <class T>
std::optional<QList<T>> read(const QByteArray& bytes)
{
    try {
        const QJsonValue value = parseJSON(bytes);
        if (!value.isArray())
            return std::nullopt;
        const QJsonArray array = value.toArray();
        QList<T> elements;
        elements.reserve(array.size());
        for (const QJsonValue& element : array)
            elements.append(T::fromJSON(element));
        return elements;
    } catch (const JSONDecodeError&) {
        return std::nullopt;
    }
}

} // namespace StoredJSONList
