/*
 * Builds an AgentSessionStore for tests and lets them check its effects from outside: the raw
 * fallback file, a second store over the same SQLite file, and the log lines caught by a sink set
 * on AppLogger as a whole. The sink goes in before the store is made, so lines logged during
 * construction are collected too. A message builder fills in plausible fields, so that a test
 * names just those it cares about.
 */
#pragma once

#include "codex/service/AgentSessionStore.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/logging/AppLogger.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A session store in one of its two modes, over a real SQLite file or a fallback JSON file in
// a temporary folder, with a clock the test moves and the store's log lines collected.
struct SessionStoreHarness {
    enum class Mode { store, fallback };

    explicit SessionStoreHarness(Mode mode, bool withFallbackFile = true)
        : mode(mode)
    {
        // The lambda writes to this object's logs, so the harness must stay at one address while
        // the sink is set.
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QLatin1StringView("SessionStore"))
                logs.append(entry.message);
        });
        std::optional<ModelContext> context;
        if (mode == Mode::store) {
            container = makeModelContainerAt(storePath());
            context.emplace(container);
        }
        // The clock lambda reads now at each call, so moving it affects a store already built.
        store = std::make_unique<AgentSessionStore>(
            std::move(context), withFallbackFile ? std::optional<QString>(fallbackPath()) : std::nullopt,
            AppLogger(QStringLiteral("SessionStore")), [this] { return now; });
    }
    // Clearing the sink here, before the members go, keeps a late log line from reaching a
    // destroyed list.
    ~SessionStoreHarness() { AppLogger::setSink(nullptr); }

    QString storePath() const { return folder.filePath(QStringLiteral("store.sqlite")); }
    QString fallbackPath() const { return folder.filePath(QStringLiteral("state/session-messages.json")); }

    // A missing or unreadable file gives the same empty bytes as an empty one.
    QByteArray fallbackFile() const
    {
        QFile file(fallbackPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What a fresh store over the same SQLite file reads (store mode only).
    QList<AgentSessionMessage> persisted(const QString& sessionID) const
    {
        // The reader logs under its own category, which the sink filters out, so its lines never
        // mix into logs.
        AgentSessionStore reader(ModelContext(makeModelContainerAt(storePath())), std::nullopt,
                                 AppLogger(QStringLiteral("SessionStoreReader")));
        return reader.messages(sessionID);
    }

    Mode mode;
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QStringList logs;
    // Declared last and so destroyed first, while the clock and the folder it uses still exist.
    std::unique_ptr<AgentSessionStore> store;
};

inline const char* modeName(SessionStoreHarness::Mode mode)
{
    return mode == SessionStoreHarness::Mode::store ? "store mode" : "fallback mode";
}

inline AgentSessionMessage sessionMessage(const QString& id, qint64 sequence, const QString& content = QString(),
                                          const QString& status = QStringLiteral("completed"),
                                          const QString& role = QStringLiteral("assistant"),
                                          const QString& sessionID = QStringLiteral("s1"))
{
    AgentSessionMessage message;
    message.id = id;
    message.sessionID = sessionID;
    message.sequence = sequence;
    message.role = role;
    message.kind = QStringLiteral("message");
    // Only a null content falls back to the id; an empty but non-null string stays empty.
    message.content = content.isNull() ? id : content;
    message.status = status;
    // One second per sequence step keeps times in sequence order: sequence 3 gives 1'700'000'003,
    // well before the harness clock's start.
    message.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + sequence, Qt::UTC);
    message.updatedAt = message.createdAt;
    return message;
}
