/*
 * Converts between QJsonValue trees and a tagged value that holds its nested objects and arrays
 * itself. The factories set a case together with the one payload that belongs to it, and the
 * accessors, the comparison and toJSON rely on that pairing. toJSON and fromJSON call themselves
 * for nested members and elements, so their stack depth follows the nesting of the value.
 */
#include "core/json/JSONValue.h"

#include "core/json/JSONDecodeError.h"

#include <QJsonArray>
#include <QJsonObject>

JSONValue JSONValue::string(QString text)
{
    JSONValue value;
    value.m_case = Case::string;
    value.m_string = std::move(text);
    return value;
}

JSONValue JSONValue::number(double number)
{
    JSONValue value;
    value.m_case = Case::number;
    value.m_number = number;
    return value;
}

JSONValue JSONValue::boolean(bool flag)
{
    JSONValue value;
    value.m_case = Case::boolean;
    value.m_bool = flag;
    return value;
}

JSONValue JSONValue::object(Object members)
{
    JSONValue value;
    value.m_case = Case::object;
    value.m_object = std::move(members);
    return value;
}

JSONValue JSONValue::array(Array elements)
{
    JSONValue value;
    value.m_case = Case::array;
    value.m_array = std::move(elements);
    return value;
}

// No case is checked: the factories leave the other payloads at their defaults, so
// number(5).toBool() is false. Callers need valueCase() to tell a real false, 0 or empty text from
// a value of another case.
QString JSONValue::toString() const
{
    return m_string;
}

double JSONValue::toNumber() const
{
    return m_number;
}

bool JSONValue::toBool() const
{
    return m_bool;
}

JSONValue::Object JSONValue::toObject() const
{
    return m_object;
}

JSONValue::Array JSONValue::toArray() const
{
    return m_array;
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    if (a.m_case != b.m_case)
        return false;
    switch (a.m_case) {
    case JSONValue::Case::string:
        return a.m_string == b.m_string;
    // Compared as doubles: 0 equals -0, and a number that is NaN is unequal even to its own copy.
    case JSONValue::Case::number:
        return a.m_number == b.m_number;
    case JSONValue::Case::boolean:
        return a.m_bool == b.m_bool;
    case JSONValue::Case::object:
        return a.m_object == b.m_object;
    case JSONValue::Case::array:
        return a.m_array == b.m_array;
    case JSONValue::Case::null:
        return true;
    }
    return false;
}

QJsonValue JSONValue::toJSON() const
{
    switch (valueCase()) {
    case Case::string:
        return m_string;
    case Case::number:
        return m_number;
    case Case::boolean:
        return m_bool;
    case Case::object: {
        QJsonObject object;
        for (auto it = m_object.begin(); it != m_object.end(); ++it)
            object.insert(it.key(), it.value().toJSON());
        return object;
    }
    case Case::array: {
        QJsonArray array;
        for (const JSONValue& element : m_array)
            array.append(element.toJSON());
        return array;
    }
    case Case::null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

JSONValue JSONValue::fromJSON(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return null();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double:
        return number(value.toDouble());
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Object: {
        Object members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            try {
                members.insert(it.key(), fromJSON(it.value()));
            } catch (const JSONDecodeError& error) {
                // An error passes through nestedIn once for each enclosing object, innermost key
                // first; the array branch adds nothing for an element's position.
                throw error.nestedIn(it.key());
            }
        }
        // Qualified because the local variable named object hides the factory of the same name;
        // the array branch needs it for the same reason.
        return JSONValue::object(std::move(members));
    }
    case QJsonValue::Array: {
        Array elements;
        const QJsonArray array = value.toArray();
        elements.reserve(array.size());
        for (const QJsonValue& element : array)
            elements.append(fromJSON(element));
        return JSONValue::array(std::move(elements));
    }
    // Undefined is not a JSON value, so it leaves the switch for the throw below instead of
    // turning into null.
    case QJsonValue::Undefined:
        break;
    }
    throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
}
