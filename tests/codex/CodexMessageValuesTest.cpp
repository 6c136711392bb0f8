/*
 * Checks how the codexvalues helpers read loosely typed JSON: finding text inside nested values,
 * turning scalars and request ids into strings, and telling assistant messages from other items.
 * Inputs are mostly JSON literals parsed by json(), so the expectations also cover what Qt's
 * parser makes of them. The text cases share one parameterized test; the rest are plain
 * expectations with no shared state.
 */
#include "codex/runtime/CodexMessageValues.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace codex_message_values_test {

// A literal that does not parse gives an empty array, and at(0) is then Undefined, so a typo here
// shows up as a missing value rather than a parse error.
QJsonValue json(const char* text)
{
    // Wrapped so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

struct TextCase {
    const char* name;
    const char* value;
    // std::nullopt means no text was found, which is not the same as finding an empty string.
    std::optional<QString> expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtractText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExtractText, FindsTheTextInsideAValue)
{
    EXPECT_EQ(codexvalues::extractText(json(GetParam().value)), GetParam().expected);
}

// In a list, text is joined and the rest skipped: "a", {"text": "b"}, 3, "c" gives "abc". In an
// object, a key whose value holds no text is passed over for the next one.
INSTANTIATE_TEST_SUITE_P(
    Values, ExtractText,
    ::testing::Values(
        TextCase{"string", R"("hi")", QStringLiteral("hi")},
        TextCase{"emptyString", R"("")", QString()},
        TextCase{"listJoinedWithoutSeparator", R"(["a", {"text": "b"}, 3, "c"])", QStringLiteral("abc")},
        TextCase{"listWithoutText", R"([1, null, ""])", std::nullopt},
        TextCase{"objectKeyOrder", R"({"part": "p", "output": "o", "content": "c"})", QStringLiteral("c")},
        TextCase{"objectSkipsEmptyText", R"({"text": "", "content": [], "message": "m"})", QStringLiteral("m")},
        TextCase{"objectNested", R"({"content": [{"type": "output_text", "text": "x"}, {"value": "y"}]})",
                 QStringLiteral("xy")},
        TextCase{"objectWithoutTextKeys", R"({"delta": "d"})", std::nullopt},
        TextCase{"number", "12", std::nullopt},
        TextCase{"boolean", "true", std::nullopt},
        TextCase{"null", "null", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexMessageValues, StringValueReadsNumbersAndBooleansAsText)
{
    EXPECT_EQ(codexvalues::stringValue(json(R"("t")")), QStringLiteral("t"));
    EXPECT_EQ(codexvalues::stringValue(json("17")), QStringLiteral("17"));
    EXPECT_EQ(codexvalues::stringValue(json("-3")), QStringLiteral("-3"));
    // This is 2^53 + 1, which a double would round to ...992, so integers must not pass through
    // one.
    EXPECT_EQ(codexvalues::stringValue(json("9007199254740993")), QStringLiteral("9007199254740993"));
    EXPECT_EQ(codexvalues::stringValue(json("1.5")), QStringLiteral("1.5"));
    EXPECT_EQ(codexvalues::stringValue(json("true")), QStringLiteral("1"));
    EXPECT_EQ(codexvalues::stringValue(json("false")), QStringLiteral("0"));
    EXPECT_EQ(codexvalues::stringValue(json("null")), std::nullopt);
    EXPECT_EQ(codexvalues::stringValue(json("{}")), std::nullopt);
}

TEST(CodexMessageValues, RequestIDsAreIntegersOrStrings)
{
    EXPECT_EQ(codexvalues::rpcIDString(json("0")), QStringLiteral("0"));
    EXPECT_EQ(codexvalues::rpcIDString(json(R"("req-17")")), QStringLiteral("req-17"));
    // Stricter than stringValue, which accepts both fractions and booleans.
    EXPECT_EQ(codexvalues::rpcIDString(json("1.5")), std::nullopt);
    EXPECT_EQ(codexvalues::rpcIDString(json("true")), std::nullopt);
    // Undefined is what QJsonObject returns for a key that is not there.
    EXPECT_EQ(codexvalues::rpcIDString(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(CodexMessageValues, AssistantMessageItems)
{
    const auto item = [](const char* text) { return QJsonDocument::fromJson(text).object(); };
    EXPECT_TRUE(codexvalues::isAssistantMessageItem(item(R"({"type": "agentMessage"})")));
    EXPECT_TRUE(codexvalues::isAssistantMessageItem(item(R"({"type": "AssistantMessage"})")));
    // The type "message" is not enough by itself: the role decides, and case is ignored in both.
    EXPECT_TRUE(codexvalues::isAssistantMessageItem(item(R"({"type": "Message", "role": "ASSISTANT"})")));
    EXPECT_FALSE(codexvalues::isAssistantMessageItem(item(R"({"type": "message", "role": "user"})")));
    EXPECT_FALSE(codexvalues::isAssistantMessageItem(item(R"({"type": "commandExecution"})")));
    EXPECT_FALSE(codexvalues::isAssistantMessageItem(item(R"({"role": "assistant"})")));
}

} // namespace codex_message_values_test
