/*
 * Turns the runtime state's kind into its fixed API word; a failure's message is not part of it.
 */
#include "core/settings/AgentRuntimeState.h"

QString AgentRuntimeState::text() const
{
    switch (m_kind) {
    case Kind::Stopped:
        return QStringLiteral("stopped");
    case Kind::Starting:
        return QStringLiteral("starting");
    case Kind::Running:
        return QStringLiteral("running");
    case Kind::Failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the four enumerators.
    return QStringLiteral("stopped");
}
