#pragma once

// The object store: how to declare a record type and use a context.
//
// Declare a record type once, in its owner's folder: a plain struct with a default
// constructor, and a static recordType() naming the table (the record type's name, which must
// be in the container's schema), its one unique key and its columns. Column names are the
// stored field names. Field types: QString, QByteArray, qint64, int, bool, double, QDateTime
// (stored as UTC milliseconds) and std::optional of any of them (absent = NULL).
//
//     struct AgentEventSequenceRecord {
//         QString id;
//         qint64 nextSequence = 0;
//         static const RecordType<AgentEventSequenceRecord>& recordType();
//     };
//
//     const RecordType<AgentEventSequenceRecord>& AgentEventSequenceRecord::recordType()
//     {
//         using Type = RecordType<AgentEventSequenceRecord>;
//         static const Type type(QStringLiteral("AgentEventSequenceRecord"), {
//             Type::key("id", &AgentEventSequenceRecord::id),
//             Type::column("nextSequence", &AgentEventSequenceRecord::nextSequence),
//         });
//         return type;
//     }
//
// Each holder keeps its own context on the shared container (main thread only):
//
//     ModelContext context(container);                 // std::shared_ptr<ModelContainer>
//     context.insert(AgentEventSequenceRecord{"global", 7}); // insert, or update by key
//     context.save();                                  // one transaction; throws ModelStoreError
//
//     FetchDescriptor<AgentSessionMessageRecord> query(
//         StorePredicate::equal("sessionID", sessionID) && StorePredicate::greater("sequence", 10),
//         {StoreSort::forward("sequence")}, 50);
//     std::vector<AgentSessionMessageRecord> page = context.fetch(query);
//     std::optional<AgentEventSequenceRecord> counter = context.find<AgentEventSequenceRecord>("global");
//     context.removeWhere<AgentRealtimeEventRecord>(StorePredicate::less("eventSequence", oldest));
//
//     context.perform([&] { /* several inserts and removals */ }); // saved together, or not at all
//
// Changes (insert, remove, removeWhere) wait in the context until save(); this context's own
// fetches already see them, other contexts see them once saved. save() writes them all in one
// transaction: when it fails, nothing of them is written, they are dropped, and the error is
// thrown, so a failed operation never rides along with a later save. perform() runs a body
// and saves, and drops the changes when the body throws. Records are values: to change a
// stored record, change a fetched copy and insert it again. Fetches without a sort return
// store order (first insertion); sorts fall back to store order on ties.

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelStoreError.h"
#include "platform/store/RecordType.h"
#include "platform/store/StorePredicate.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class ModelContext {
public:
    explicit ModelContext(std::shared_ptr<ModelContainer> container);
    // Unsaved changes are dropped.
    ~ModelContext() = default;
    ModelContext(ModelContext&&) noexcept = default;
    ModelContext& operator=(ModelContext&&) noexcept = default;
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    const std::shared_ptr<ModelContainer>& container() const { return m_container; }

    // Inserts the record, or updates the stored record with the same key in place.
    template <class Record>
    void insert(const Record& record)
    {
        const auto& type = Record::recordType();
        m_changes.push_back({ModelContainer::Change::Kind::upsert, &type.table(), type.row(record), {}, {}});
    }

    // Removes the stored record with the record's key (nothing when there is none).
    template <class Record>
    void remove(const Record& record)
    {
        const auto& type = Record::recordType();
        m_changes.push_back({ModelContainer::Change::Kind::removeKey, &type.table(), {}, type.keyValue(record), {}});
    }

    // Removes every stored record that matches.
    template <class Record>
    void removeWhere(const StorePredicate& predicate)
    {
        m_changes.push_back({ModelContainer::Change::Kind::removeWhere, &Record::recordType().table(), {}, {}, predicate});
    }

    // Writes the waiting changes in one transaction. On failure nothing of them is written,
    // they are dropped and ModelStoreError is thrown. A save survives power loss unless it asks
    // for less (see ModelContainer::Durability).
    void save(ModelContainer::Durability durability = ModelContainer::Durability::powerLoss);
    // Drops the waiting changes.
    void rollback() { m_changes.clear(); }
    bool hasChanges() const { return !m_changes.empty(); }

    // Runs `body`, then saves. When the body throws, its changes are dropped and the error
    // passes on. Returns what the body returns.
    template <class Body>
    auto perform(Body&& body) -> std::invoke_result_t<Body&>
    {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                save();
            } else {
                auto result = body();
                save();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    template <class Record>
    std::vector<Record> fetch(const FetchDescriptor<Record>& descriptor = FetchDescriptor<Record>())
    {
        const auto& type = Record::recordType();
        std::vector<Record> records;
        for (const std::vector<StoreValue>& row : m_container->select(type.table(), descriptor, m_changes))
            records.push_back(type.record(row));
        return records;
    }

    // The first record the descriptor returns.
    template <class Record>
    std::optional<Record> fetchFirst(FetchDescriptor<Record> descriptor)
    {
        descriptor.limit = 1;
        std::vector<Record> records = fetch(descriptor);
        if (records.empty())
            return std::nullopt;
        return std::move(records.front());
    }

    // The record whose key is `key`.
    template <class Record, class Key>
    std::optional<Record> find(const Key& key)
    {
        const RecordTable& table = Record::recordType().table();
        const QString keyColumn = table.keyIndex < 0 ? QString() : table.columns[size_t(table.keyIndex)].name;
        return fetchFirst(FetchDescriptor<Record>(StorePredicate::equal(keyColumn, key)));
    }

    template <class Record>
    qint64 fetchCount(const StorePredicate& predicate = StorePredicate())
    {
        return m_container->count(Record::recordType().table(), predicate, m_changes);
    }

    // The largest value of the column among the matching records; none when none match. Reads
    // one index entry where an index fixes the predicate's columns and then orders by this one.
    template <class Record, class Value>
    std::optional<Value> fetchLargest(const QString& column, const StorePredicate& predicate = StorePredicate())
    {
        const StoreValue value = m_container->largest(Record::recordType().table(), column, predicate, m_changes);
        if (std::holds_alternative<std::monostate>(value))
            return std::nullopt;
        return StoreValueTraits<Value>::fromStore(value);
    }

    // How many bytes the columns hold in the matching records, summed: a text's UTF-8 bytes, a
    // blob's bytes, an absent value none. Reads every matching value, so it costs what they hold.
    template <class Record>
    qint64 fetchStoredBytes(const QStringList& columns, const StorePredicate& predicate = StorePredicate())
    {
        return m_container->storedBytes(Record::recordType().table(), columns, predicate, m_changes);
    }

private:
    std::shared_ptr<ModelContainer> m_container;
    std::vector<ModelContainer::Change> m_changes;
};
