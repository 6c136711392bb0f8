// Feeds arbitrary bytes to the readers of JSON request bodies: the object reader the routes
// share, the one integer reader with the ranges the routes pass, the string and value readers,
// the exact number texts and the integer query readers. Besides the sanitizers' findings it
// checks that an integer read is a JSON number within its range, that the exact text of a
// number agrees with the integer read from it, that a trimmed string is what it claims, and
// that the typed reader fails only with JSONDecodeError.
#include "api/catalog/AgentDiagnosticsRoutes.h"
#include "api/replies/AgentJSONReply.h"
#include "api/sessions/AgentSessionControlRoutes.h"
#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "platform/AgentError.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void readMember(const QByteArray& body, const QString& key, const QJsonValue& value)
{
    constexpr qint64 ranges[][2] = {
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()},
        {-(qint64(1) << 53), qint64(1) << 53},
        {1, 3600},
    };
    for (const auto& range : ranges) {
        if (const std::optional<qint64> integer = jsonInteger(value, range[0], range[1]))
            require(value.isDouble() && *integer >= range[0] && *integer <= range[1]);
    }
    const std::optional<qint64> integer = jsonInteger(value);
    if (integer) {
        require(value.toDouble() == double(*integer));
        // Bare digits, as the number was written: the exact reading agrees.
        if (const std::optional<QByteArray> digits = topLevelNumberText(body, key)) {
            if (const std::optional<quint64> exact = parseUnsignedDecimal(*digits))
                require(*integer >= 0 && quint64(*integer) == *exact);
        }
    }
    if (const std::optional<QString> trimmed = trimmedNonEmptyString(value))
        require(!trimmed->isEmpty() && *trimmed == trimmed->trimmed() && value.isString());
    if (value.isString()) {
        const QString text = value.toString();
        if (const std::optional<qint64> signedValue = parseSignedDecimal(text)) {
            // Leading zeros are digits too ("007" is 7), so only the text without its sign and
            // them is bounded: it is the value written back.
            QStringView digits = text;
            const bool negative = digits.startsWith(u'-');
            if (negative || digits.startsWith(u'+'))
                digits = digits.mid(1);
            while (digits.size() > 1 && digits.front() == u'0')
                digits = digits.mid(1);
            const QString written = (negative && digits != u"0" ? QStringLiteral("-") : QString()) + digits.toString();
            require(QString::number(*signedValue) == written);
        }
        parseUnsignedDecimalText(text);
        const qint64 limit = AgentDiagnosticsRoutes::logsLimit(text);
        require(limit == 80 || parseSignedDecimal(text) == limit);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        parseJSON(body);
    } catch (const AgentError&) {
    }
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object)
        return 0;
    const qint64 hold = AgentSessionControlRoutes::takeoverSeconds(*object);
    require(hold >= 60 && hold <= 3600);
    for (auto member = object->constBegin(); member != object->constEnd(); ++member)
        readMember(body, member.key(), member.value());
    try {
        const JSONObjectReader reader(*object);
        for (const QString& key : object->keys()) {
            try {
                reader.optionalInteger(key);
            } catch (const JSONDecodeError&) {
            }
            try {
                reader.optionalString(key);
            } catch (const JSONDecodeError&) {
            }
            try {
                reader.requiredDate(key);
            } catch (const JSONDecodeError&) {
            }
        }
    } catch (const JSONDecodeError&) {
        std::abort(); // an object always reads as one
    }
    return 0;
}
