#include "api/replies/StoredTextBounds.h"

#include "api/replies/AgentAPIErrorCode.h"

std::optional<AgentHTTPResponse> oversizedTextReply(std::initializer_list<StoredTextField> fields,
                                                    const QString& requestID)
{
    for (const StoredTextField& field : fields) {
        // A UTF-16 unit is at most three UTF-8 bytes: most texts need no conversion to tell.
        if (!field.value || field.value->size() * 3 <= field.limit || field.value->toUtf8().size() <= field.limit)
            continue;
        return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                          QStringLiteral("\"%1\" is too long (at most %2 bytes).")
                              .arg(QLatin1String(field.key))
                              .arg(field.limit),
                          requestID);
    }
    return std::nullopt;
}
