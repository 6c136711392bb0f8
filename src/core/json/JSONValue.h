#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>


// Any JSON value, passed through unchanged (Codex items). There is no integer case: every
// number is held as a double, so an integer beyond 2^53 becomes the nearest double. Equality
// compares case and payload; objects compare as maps, arrays in order.
class JSONValue {
public:
    enum class Case { string, number, boolean, object, array, null };
    using Object = QMap<QString, JSONValue>;
    using Array = QList<JSONValue>;

    JSONValue() = default; // null
    static JSONValue string(QString text);
    static JSONValue number(double number);
    static JSONValue boolean(bool value);
    static JSONValue object(Object members);
    static JSONValue array(Array elements);
    static JSONValue null() { return JSONValue(); }

    Case valueCase() const { return m_case; }
    // Each gives the payload of its own case and an empty value for any other.
    QString toString() const;
    double toNumber() const;
    bool toBool() const;
    Object toObject() const;
    Array toArray() const;

    // A number that is not finite is kept here; writing it with writeJSON throws.
    QJsonValue toJSON() const;
    // Every JSON value lands in the case of its own type. Throws JSONDecodeError only for an
    // undefined QJsonValue (a member that is not there).
    static JSONValue fromJSON(const QJsonValue& value);

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    // Only the member of the current case is set; the others stay empty.
    Case m_case = Case::null;
    QString m_string;
    double m_number = 0;
    bool m_bool = false;
    Object m_object;
    Array m_array;
};
