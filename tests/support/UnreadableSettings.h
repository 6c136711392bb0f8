#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelStoreError.h"

#include <QStringList>

#include <functional>

namespace testsupport {

// Fails, for the named record types, as the store does for a table or a disk that fails it;
// none: nothing fails.
inline std::function<void(const QString&)> recordsFault(const QStringList& types, const QString& reason)
{
    if (types.isEmpty())
        return nullptr;
    return [types, reason](const QString& type) {
        if (types.contains(type))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, reason);
    };
}

// Makes every read of the named record types fail as a damaged table's would; none: every
// read works again.
inline void setRecordsUnreadable(ModelContainer& container, const QStringList& types)
{
    container.setReadFaultForTesting(recordsFault(types, QStringLiteral("malformed")));
}

// Makes every save that writes the named record types fail as a full or failing disk would;
// none: every save works again.
inline void setRecordsUnwritable(ModelContainer& container, const QStringList& types)
{
    container.setWriteFaultForTesting(recordsFault(types, QStringLiteral("disk full")));
}

// Makes every read of the Agent's setting records fail as a damaged table would, or read again.
inline void setSettingsUnreadable(ModelContainer& container, bool unreadable)
{
    setRecordsUnreadable(container, unreadable ? QStringList{QStringLiteral("AgentSettingRecord")} : QStringList());
}

} // namespace testsupport
