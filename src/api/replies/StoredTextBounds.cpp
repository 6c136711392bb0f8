/*
 * Measures texts against limits in UTF-8 bytes, while QString counts UTF-16 units. Both checks
 * take the fields in the order given and turn the first misfit into a 413; an absent value fits.
 * Lengths in units are compared first where they settle the answer, since converting copies the
 * text.
 */
#include "api/replies/StoredTextBounds.h"

#include "api/replies/AgentAPIErrorCode.h"

namespace {

qsizetype utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

} // namespace

std::optional<AgentHTTPResponse> oversizedTextReply(std::initializer_list<StoredTextField> fields,
                                                    const QString& requestID)
{
    // With a limit of 1024, 341 units (at most 1023 bytes) pass unconverted, while 342 could reach
    // 1026 and are counted exactly.
    for (const StoredTextField& field : fields) {
        // A UTF-16 unit is at most three UTF-8 bytes: most texts need no conversion to tell.
        if (!field.value || field.value->size() * 3 <= field.limit || utf8Size(*field.value) <= field.limit)
            continue;
        return oversizedTextFieldReply(QString::fromLatin1(field.key), field.limit, requestID);
    }
    return std::nullopt;
}

// readBodyAhead calls this too, so a text found overlong on the pool thread is refused in the same
// words.
AgentHTTPResponse oversizedTextFieldReply(const QString& key, qsizetype limit, const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                      QStringLiteral("\"%1\" is too long (at most %2 bytes).").arg(key).arg(limit), requestID);
}

std::optional<AgentHTTPResponse> oversizedListReply(std::initializer_list<StoredListField> fields,
                                                    const QString& requestID)
{
    for (const StoredListField& field : fields) {
        if (!field.values)
            continue;
        qsizetype total = 0;
        bool fits = field.values->size() <= field.countLimit;
        // Too many items leave fits false from the start, so none is measured. With an item limit
        // of 10 and a total of 15, two items of 8 bytes fail at the second, at 16.
        for (const QString& value : *field.values) {
            if (!fits)
                break;
            // A UTF-16 unit is at least one UTF-8 byte: an item with more units than its bound
            // is over it without being converted.
            const qsizetype size = value.size() > field.itemLimit ? value.size() : utf8Size(value);
            total += size;
            fits = size <= field.itemLimit && total <= field.totalLimit;
        }
        if (fits)
            continue;
        return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                          QStringLiteral("\"%1\" is too long (at most %2 items of at most %3 bytes, %4 bytes in all).")
                              .arg(QLatin1String(field.key))
                              .arg(field.countLimit)
                              .arg(field.itemLimit)
                              .arg(field.totalLimit),
                          requestID);
    }
    return std::nullopt;
}
