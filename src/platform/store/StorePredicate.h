#pragma once

#include "platform/store/StoreValue.h"

#include <QString>

#include <optional>
#include <vector>

// A condition on a record type's columns. Column names must be declared by the record type
// (anything else is refused); values are always bound as parameters, never written into SQL.
// An equality with an absent value (std::nullopt) means "is NULL".
class StorePredicate {
public:
    enum class Op { all, equal, notEqual, less, lessOrEqual, greater, greaterOrEqual, isIn, notIn, allOf, anyOf, negation };

    // Every record.
    StorePredicate() = default;

    template <class V> static StorePredicate equal(const QString& column, const V& value) { return compare(Op::equal, column, toStoreValue(value)); }
    template <class V> static StorePredicate notEqual(const QString& column, const V& value) { return compare(Op::notEqual, column, toStoreValue(value)); }
    template <class V> static StorePredicate less(const QString& column, const V& value) { return compare(Op::less, column, toStoreValue(value)); }
    template <class V> static StorePredicate lessOrEqual(const QString& column, const V& value) { return compare(Op::lessOrEqual, column, toStoreValue(value)); }
    template <class V> static StorePredicate greater(const QString& column, const V& value) { return compare(Op::greater, column, toStoreValue(value)); }
    template <class V> static StorePredicate greaterOrEqual(const QString& column, const V& value) { return compare(Op::greaterOrEqual, column, toStoreValue(value)); }

    // The column's value is one of `values` (an empty list matches nothing).
    template <class List> static StorePredicate isIn(const QString& column, const List& values) { return list(Op::isIn, column, values); }
    template <class List> static StorePredicate notIn(const QString& column, const List& values) { return list(Op::notIn, column, values); }

    friend StorePredicate operator&&(StorePredicate left, StorePredicate right) { return combine(Op::allOf, std::move(left), std::move(right)); }
    friend StorePredicate operator||(StorePredicate left, StorePredicate right) { return combine(Op::anyOf, std::move(left), std::move(right)); }
    friend StorePredicate operator!(StorePredicate operand)
    {
        StorePredicate result;
        result.m_op = Op::negation;
        result.m_operands.push_back(std::move(operand));
        return result;
    }

    Op op() const { return m_op; }
    const QString& column() const { return m_column; }
    const std::vector<StoreValue>& values() const { return m_values; }
    const std::vector<StorePredicate>& operands() const { return m_operands; }

private:
    static StorePredicate compare(Op op, const QString& column, StoreValue value)
    {
        StorePredicate result;
        result.m_op = op;
        result.m_column = column;
        result.m_values.push_back(std::move(value));
        return result;
    }

    template <class List>
    static StorePredicate list(Op op, const QString& column, const List& values)
    {
        StorePredicate result;
        result.m_op = op;
        result.m_column = column;
        for (const auto& value : values)
            result.m_values.push_back(toStoreValue(value));
        return result;
    }

    static StorePredicate combine(Op op, StorePredicate left, StorePredicate right)
    {
        StorePredicate result;
        result.m_op = op;
        result.m_operands.push_back(std::move(left));
        result.m_operands.push_back(std::move(right));
        return result;
    }

    Op m_op = Op::all;
    QString m_column;
    std::vector<StoreValue> m_values;
    std::vector<StorePredicate> m_operands;
};

// One sort criterion. Ties after all criteria fall back to store order (the order in which
// records were first inserted; updating a record in place keeps its position).
struct StoreSort {
    QString column;
    bool ascending = true;

    static StoreSort forward(const QString& column) { return {column, true}; }
    static StoreSort reverse(const QString& column) { return {column, false}; }
};

// What to fetch, counted or deleted: a predicate, a sort and an optional window.
struct StoreQuery {
    StorePredicate predicate;
    std::vector<StoreSort> sortBy;
    std::optional<qint64> limit;
    qint64 offset = 0;
};

// A StoreQuery for one record type, so that fetch() knows what it returns.
template <class Record>
struct FetchDescriptor : StoreQuery {
    FetchDescriptor() = default;
    explicit FetchDescriptor(StorePredicate where, std::vector<StoreSort> sort = {}, std::optional<qint64> maximum = std::nullopt)
    {
        predicate = std::move(where);
        sortBy = std::move(sort);
        limit = maximum;
    }
};
