#pragma once

#include "api/replies/AgentJSONReply.h"

#include <QString>

#include <initializer_list>
#include <optional>

// Every text a phone has the Agent keep is bounded in UTF-8 bytes, so no paired phone can grow
// the store, or what the main thread reads back from it, without end: names, titles and ids at
// most storedNameByteLimit, paths storedPathByteLimit, free text storedTextByteLimit.
inline constexpr qsizetype storedNameByteLimit = 1024;
inline constexpr qsizetype storedPathByteLimit = 4096;
inline constexpr qsizetype storedTextByteLimit = 64 * 1024;

struct StoredTextField {
    const char* key; // the body key, named in the refusal
    std::optional<QString> value;
    qsizetype limit;
};

// The 413 refusal for the first field longer than its bound, naming it and the bound; nothing
// when all fit.
std::optional<AgentHTTPResponse> oversizedTextReply(std::initializer_list<StoredTextField> fields,
                                                    const QString& requestID);
