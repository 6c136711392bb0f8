#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelStoreError.h"

#include <QStringList>

namespace testsupport {

// Makes every read of the named record types fail as a damaged table's would; none: every
// read works again.
inline void setRecordsUnreadable(ModelContainer& container, const QStringList& types)
{
    if (types.isEmpty()) {
        container.setReadFaultForTesting(nullptr);
        return;
    }
    container.setReadFaultForTesting([types](const QString& type) {
        if (types.contains(type))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("malformed"));
    });
}

// Makes every read of the Agent's setting records fail as a damaged table would, or read again.
inline void setSettingsUnreadable(ModelContainer& container, bool unreadable)
{
    setRecordsUnreadable(container, unreadable ? QStringList{QStringLiteral("AgentSettingRecord")} : QStringList());
}

} // namespace testsupport
