#pragma once

#include "api/replies/AgentJSONReply.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

// Every text a phone has the Agent keep is bounded in UTF-8 bytes, so no paired phone can grow
// the store, or what the main thread reads back from it, without end: names, titles and ids at
// most storedNameByteLimit, paths storedPathByteLimit, free text storedTextByteLimit.
inline constexpr qsizetype storedNameByteLimit = 1024;
inline constexpr qsizetype storedPathByteLimit = 4096;
inline constexpr qsizetype storedTextByteLimit = 64 * 1024;
// A message typed to Codex: far more than anyone types or pastes into one.
inline constexpr qsizetype storedMessageByteLimit = 1024 * 1024;

struct StoredTextField {
    const char* key; // the body key, named in the refusal
    std::optional<QString> value;
    qsizetype limit;
};

// The 413 refusal for the first field longer than its bound, naming it and the bound; nothing
// when all fit.
std::optional<AgentHTTPResponse> oversizedTextReply(std::initializer_list<StoredTextField> fields,
                                                    const QString& requestID);

// That refusal for one field.
AgentHTTPResponse oversizedTextFieldReply(const QString& key, qsizetype limit, const QString& requestID);

// A list of texts, bounded in number (empty texts count too), item by item and all together.
struct StoredListField {
    const char* key; // the body key, named in the refusal
    std::optional<QStringList> values;
    qsizetype countLimit;
    qsizetype itemLimit;
    qsizetype totalLimit;
};

// The 413 refusal for the first list with more items than its bound, an item over its bound or
// more bytes in all than its total, naming it and the bounds; nothing when all fit.
std::optional<AgentHTTPResponse> oversizedListReply(std::initializer_list<StoredListField> fields,
                                                    const QString& requestID);
