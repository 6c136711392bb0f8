#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelStoreError.h"

namespace testsupport {

// Makes every read of the Agent's setting records fail as a damaged table would, or read again.
inline void setSettingsUnreadable(ModelContainer& container, bool unreadable)
{
    if (!unreadable) {
        container.setReadFaultForTesting(nullptr);
        return;
    }
    container.setReadFaultForTesting([](const QString& type) {
        if (type == QStringLiteral("AgentSettingRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("malformed"));
    });
}

} // namespace testsupport
