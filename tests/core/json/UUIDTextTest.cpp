/*
 * Pins down which texts uuidFromText accepts: the plain 36-character form, upper or lower case,
 * with everything else answering nullopt.
 */
#include "core/json/UUIDText.h"

#include <gtest/gtest.h>

namespace {

TEST(UUIDText, OnlyTheHyphenatedFormInEitherCaseIsAUUID)
{
    const QUuid expected = QUuid::fromString(QStringLiteral("6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60"));
    EXPECT_EQ(uuidFromText(u"6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60"), expected);
    EXPECT_EQ(uuidFromText(u"6F1C2A0B-8D3E-4C55-9A77-1B2C3D4E5F60"), expected);
    EXPECT_EQ(uuidFromText(u"00000000-0000-0000-0000-000000000000"), QUuid());
    // The second text has 36 characters too, but a leading space replaces the last digit, so a
    // length check alone would let it through.
    for (const char16_t* text : {u"", u"{6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60}", u" 6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f6",
                                 u"6f1c2a0b8d3e4c559a771b2c3d4e5f60", u"6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f6g",
                                 u"6f1c2a0b-8d3e_4c55-9a77-1b2c3d4e5f60"})
        EXPECT_EQ(uuidFromText(text), std::nullopt);
}

} // namespace
