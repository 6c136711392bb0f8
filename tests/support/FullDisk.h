#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelStoreError.h"

#include <QString>

namespace testsupport {

// Fails every save on the container while `full` is set, the way SQLite fails them on a full
// disk; `full` must outlive the container's use.
inline void refuseSavesWhile(ModelContainer& container, const bool& full)
{
    container.setWriteFaultForTesting([&full](const QString&) {
        if (full)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("database or disk is full"));
    });
}

} // namespace testsupport
