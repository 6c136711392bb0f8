/*
 * Converts a Codex session between its catalogue value and its stored record, and describes the
 * record's columns to the store. Two things change on the way: the state is kept as text and
 * parsed again by state(), and isAvailable exists only in the record, so it is set to true going
 * in and dropped coming out. A record turned into a value and back is therefore available,
 * whatever its flag was before.
 */
#include "workspace/store/CodexSessionRecord.h"

// The neighbouring modelID, modelLevelID and takeoverByDeviceID share one type, so a caller that
// swaps two of them still compiles.
CodexSessionRecord::CodexSessionRecord(QUuid id, QUuid projectID, QString providerSessionID, QString title,
                                       QString stateRawValue, QString sourceFilePath, std::optional<QString> modelID,
                                       std::optional<QString> modelLevelID, std::optional<QString> takeoverByDeviceID,
                                       std::optional<QDateTime> takeoverExpiresAt, bool isAvailable,
                                       QDateTime lastActivityAt, QDateTime createdAt)
    : id(id), projectID(projectID), providerSessionID(std::move(providerSessionID)), title(std::move(title)),
      stateRawValue(std::move(stateRawValue)), sourceFilePath(std::move(sourceFilePath)), modelID(std::move(modelID)),
      modelLevelID(std::move(modelLevelID)), takeoverByDeviceID(std::move(takeoverByDeviceID)),
      takeoverExpiresAt(std::move(takeoverExpiresAt)), isAvailable(isAvailable),
      lastActivityAt(std::move(lastActivityAt)), createdAt(std::move(createdAt))
{
}

// The literal true is isAvailable. It does not follow session.state, so even a session whose state
// is Unavailable yields an available record.
CodexSessionRecord::CodexSessionRecord(const CodexSession& session)
    : CodexSessionRecord(session.id, session.projectID, session.providerSessionID, session.title,
                         rawValue(session.state), session.sourceFilePath, session.modelID, session.modelLevelID,
                         session.takeoverByDeviceID, session.takeoverExpiresAt, true, session.lastActivityAt,
                         session.createdAt)
{
}

// Unknown text does not fail the read but becomes Unavailable. stateRawValue stays as stored, yet
// a record rebuilt from value() holds the raw value of Unavailable in place of the unknown text.
CodexSessionState CodexSessionRecord::state() const
{
    return codexSessionStateFromRawValue(stateRawValue).value_or(CodexSessionState::Unavailable);
}

CodexSession CodexSessionRecord::value() const
{
    return CodexSession{id,
                        projectID,
                        providerSessionID,
                        title,
                        state(),
                        sourceFilePath,
                        modelID,
                        modelLevelID,
                        takeoverByDeviceID,
                        takeoverExpiresAt,
                        lastActivityAt,
                        createdAt};
}

// Pairs each column name with the member it carries. The state is mapped as its raw text, which is
// interpreted only when state() is called. In the two column lists at the end, the columns a
// lookup fixes come before lastActivityAt, the one it orders by.
const RecordType<CodexSessionRecord>& CodexSessionRecord::recordType()
{
    using Type = RecordType<CodexSessionRecord>;
    static const Type type(QStringLiteral("CodexSessionRecord"),
                           {
                               Type::key("id", &CodexSessionRecord::id),
                               Type::column("projectID", &CodexSessionRecord::projectID),
                               Type::column("providerSessionID", &CodexSessionRecord::providerSessionID),
                               Type::column("title", &CodexSessionRecord::title),
                               Type::column("stateRawValue", &CodexSessionRecord::stateRawValue),
                               Type::column("sourceFilePath", &CodexSessionRecord::sourceFilePath),
                               Type::column("modelID", &CodexSessionRecord::modelID),
                               Type::column("modelLevelID", &CodexSessionRecord::modelLevelID),
                               Type::column("takeoverByDeviceID", &CodexSessionRecord::takeoverByDeviceID),
                               Type::column("takeoverExpiresAt", &CodexSessionRecord::takeoverExpiresAt),
                               Type::column("isAvailable", &CodexSessionRecord::isAvailable),
                               Type::column("lastActivityAt", &CodexSessionRecord::lastActivityAt),
                               Type::column("createdAt", &CodexSessionRecord::createdAt),
                           },
                           // A project's sessions and the listing, newest first, read only
                           // what they return; a session by id goes through the key.
                           {{QStringLiteral("projectID"), QStringLiteral("isAvailable"), QStringLiteral("lastActivityAt")},
                            {QStringLiteral("isAvailable"), QStringLiteral("lastActivityAt")}});
    return type;
}
