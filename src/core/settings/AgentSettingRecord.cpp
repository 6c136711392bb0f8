/*
 * Describes to the object store how a setting is stored, with its storage key as the record key
 * and its text as a column.
 */
#include "core/settings/AgentSettingRecord.h"

const RecordType<AgentSettingRecord>& AgentSettingRecord::recordType()
{
    using Type = RecordType<AgentSettingRecord>;
    // Built on the first call and shared by all later ones, so the returned reference stays valid.
    static const Type type(QStringLiteral("AgentSettingRecord"), {
                                                                     Type::key("key", &AgentSettingRecord::key),
                                                                     Type::column("value", &AgentSettingRecord::value),
                                                                 });
    return type;
}
