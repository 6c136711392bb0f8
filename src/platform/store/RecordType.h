#pragma once

#include "platform/store/StoreValue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// The shape of one record type as the store sees it: its table (named after the record type),
// its columns in declaration order and which of them is the key. Built by RecordType<Record>.
struct RecordTable {
    struct Column {
        QString name;
        StoreType type;
        bool optional = false;
    };

    QString name;
    std::vector<Column> columns;
    // The index of the one unique column; -1 when the declaration has none or several, which
    // the store refuses.
    int keyIndex = -1;
    // Lookups the store keeps an index for, each a list of column names (the key has its own).
    std::vector<QStringList> indexes;

    int columnIndex(const QString& columnName) const
    {
        for (int i = 0; i < int(columns.size()); ++i) {
            if (columns[size_t(i)].name == columnName)
                return i;
        }
        return -1;
    }
};

// A record type's one declaration of how it is stored. See platform/ModelContext.h for how to
// declare one. The declaration is immutable after construction; keep it in a function-local
// static so every container shares it.
template <class Record>
class RecordType {
public:
    struct Field {
        RecordTable::Column column;
        bool key = false;
        std::function<StoreValue(const Record&)> read;
        std::function<void(Record&, const StoreValue&)> write;
    };

    // `indexes`: column lists that fetches filter and sort by, so that a query over a few
    // records of a large table reads those and not the whole table.
    RecordType(QString name, std::vector<Field> fields, std::vector<QStringList> indexes = {})
        : m_fields(std::move(fields))
    {
        m_table.name = std::move(name);
        m_table.indexes = std::move(indexes);
        int keys = 0;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            m_table.columns.push_back(m_fields[i].column);
            if (m_fields[i].key) {
                ++keys;
                m_table.keyIndex = int(i);
            }
        }
        if (keys != 1)
            m_table.keyIndex = -1;
    }

    // The record's one unique field: at most one stored record per value of it, and saving a
    // record whose key is already stored updates that row in place.
    template <class Member>
    static Field key(const char* name, Member Record::*member)
    {
        Field field = column(name, member);
        field.key = true;
        return field;
    }

    // A field stored in the column `name`, converted by StoreValueTraits<Member>.
    template <class Member>
    static Field column(const char* name, Member Record::*member)
    {
        using Traits = StoreValueTraits<Member>;
        return Field{{QString::fromLatin1(name), Traits::type, isOptionalStoreField<Member>},
                     false,
                     [member](const Record& record) { return Traits::toStore(record.*member); },
                     [member](Record& record, const StoreValue& value) {
                         record.*member = Traits::fromStore(value);
                     }};
    }

    // A column computed from the record (an enum kept as its text, say): `get` returns the
    // stored form, `set` takes it back.
    template <class Value>
    static Field column(const char* name, std::function<Value(const Record&)> get,
                        std::function<void(Record&, const Value&)> set)
    {
        using Traits = StoreValueTraits<Value>;
        return Field{{QString::fromLatin1(name), Traits::type, isOptionalStoreField<Value>},
                     false,
                     [get](const Record& record) { return Traits::toStore(get(record)); },
                     [set](Record& record, const StoreValue& value) { set(record, Traits::fromStore(value)); }};
    }

    const QString& name() const { return m_table.name; }
    const RecordTable& table() const { return m_table; }

    std::vector<StoreValue> row(const Record& record) const
    {
        std::vector<StoreValue> values;
        values.reserve(m_fields.size());
        for (const Field& field : m_fields)
            values.push_back(field.read(record));
        return values;
    }

    Record record(const std::vector<StoreValue>& row) const
    {
        Record record{};
        for (size_t i = 0; i < m_fields.size() && i < row.size(); ++i)
            m_fields[i].write(record, row[i]);
        return record;
    }

    StoreValue keyValue(const Record& record) const
    {
        return m_table.keyIndex < 0 ? StoreValue() : m_fields[size_t(m_table.keyIndex)].read(record);
    }

private:
    RecordTable m_table;
    std::vector<Field> m_fields;
};
