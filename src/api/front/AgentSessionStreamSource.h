#pragma once

#include "core/sessions/AgentSessionMessage.h"
#include "platform/store/ModelContext.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// What the session stream front reads of the workspace service: whether the session exists,
// the import of new Codex history before the replay, and one page of the session's stored
// messages. AgentWorkspaceSessionStreams reads them from the workspace service, and the
// application uses it unless AgentAPIServices::sessionStreams names another source; with neither
// every session stream is refused as not found. Main thread.
class AgentSessionStreamSource {
public:
    virtual ~AgentSessionStreamSource() = default;

    // Whether the catalogue lists the session (of any project); a catalogue that cannot be read
    // lists none.
    virtual bool hasSession(const QUuid& sessionID) = 0;
    // Imports what Codex wrote to the session's history since the last import, reading the
    // file off the main thread. Failures are the service's own; nothing is reported.
    virtual QCoro::Task<void> syncHistory(QUuid sessionID) = 0;
    // Reads at most `limit` messages of the session (its key, the lower-case id) in sequence
    // order: those after `cursor` when one is given, otherwise the newest. Made on the main
    // thread, run where the stream's replay is read: through the context given, a connection of
    // the Agent's one store file, possibly on another thread, so it touches nothing of the
    // main thread. A store that cannot be read gives an empty page.
    using PageRead = std::function<QList<AgentSessionMessage>(ModelContext& context)>;
    virtual PageRead messagePageRead(const QString& sessionKey, std::optional<qint64> cursor, qint64 limit) = 0;
};
