#pragma once

#include "platform/store/RecordType.h"

#include <QString>

// One agent setting as stored: its storage key ("agent.settings.locale") and its value as text.
struct AgentSettingRecord {
    QString key;
    QString value;

    static const RecordType<AgentSettingRecord>& recordType();
};
