#pragma once

#include "platform/AgentError.h"

// What the object store throws. `kind` says which case; message() is the fixed text of that
// case and `detail` carries SQLite's own words (or the offending name) for the log.
class ModelStoreError : public AgentError {
public:
    enum class Kind {
        // The database file could not be opened or set up.
        openFailed,
        // The store was written by a schema version this build does not know (a newer one).
        unsupportedSchemaVersion,
        // The record type is not one of the schema's record types, or its declaration is unusable.
        recordTypeNotInSchema,
        invalidRecordDeclaration,
        // A query or predicate names a column the record type does not declare.
        unknownColumn,
        // A read or a write failed; a failed write leaves the store as it was before the operation.
        operationFailed,
    };

    ModelStoreError(Kind kind, QString detail)
        : AgentError(textFor(kind)), m_kind(kind), m_detail(std::move(detail))
    {
    }
    OSTREL_AGENT_ERROR(ModelStoreError)

    Kind kind() const noexcept { return m_kind; }
    const QString& detail() const noexcept { return m_detail; }

private:
    static QString textFor(Kind kind)
    {
        switch (kind) {
        case Kind::openFailed:
            return QStringLiteral("The object store could not be opened.");
        case Kind::unsupportedSchemaVersion:
            return QStringLiteral("The object store was written by an unsupported schema version.");
        case Kind::recordTypeNotInSchema:
            return QStringLiteral("The record type is not part of the object store's schema.");
        case Kind::invalidRecordDeclaration:
            return QStringLiteral("The record type's declaration is invalid.");
        case Kind::unknownColumn:
            return QStringLiteral("The record type has no such field.");
        case Kind::operationFailed:
            return QStringLiteral("The object store operation failed.");
        }
        return QStringLiteral("The object store operation failed.");
    }

    Kind m_kind;
    QString m_detail;
};
