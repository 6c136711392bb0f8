#include "core/json/JSONLines.h"

#include "support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A record of JSON Lines ends at a line feed only; the characters other texts break lines at are
// text of the record, as JSON allows them raw inside a string.
TEST(JSONLinesTest, ARecordEndsAtALineFeedOnly)
{
    struct Case {
        const char* name;
        QString text;
        QStringList records;
    };
    const Case cases[] = {
        {"line feeds", QStringLiteral("{\"a\":1}\n{\"b\":2}\n"), {QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\":2}")}},
        {"a carriage return before the line feed is dropped", QStringLiteral("{\"a\":1}\r\n{\"b\":2}\r\n"),
         {QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\":2}")}},
        {"Unicode line breaks, vertical tab, form feed and a lone carriage return are text",
         QStringLiteral("{\"t\":\"a\u2028b\u2029c\u0085d\x0b" "e\x0c" "f\rg\"}\n"),
         {QStringLiteral("{\"t\":\"a\u2028b\u2029c\u0085d\x0b" "e\x0c" "f\rg\"}")}},
        {"empty lines are passed over", QStringLiteral("\n\r\n{\"a\":1}\n\n"), {QStringLiteral("{\"a\":1}")}},
        {"the last record needs no line feed", QStringLiteral("{\"a\":1}\n{\"b\""), {QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\"")}},
        {"nothing", QString(), {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QStringList records;
        qsizetype position = 0;
        while (const std::optional<QStringView> record = nextJSONLine(row.text, position))
            records.append(record->toString());
        EXPECT_EQ(records, row.records);
        EXPECT_EQ(position, row.text.size());
    }
}

} // namespace
