// Texts for columns named from outside, checked against what the row reader makes of each declared
// type, and the declared types as the schema gives them.
#include "db/column_values.h"

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace {

// Runs tables of declared type, text and expected error through db::check_column_text, then reads
// a table's declared types back through db::declared_column_types. The first table calls the check
// without a width; the second passes one, which adds a range rule to the type's own. Refusals are
// compared by their complete message, so its wording is part of what is pinned here. The schema
// test uses its own in-memory database.
TEST(ColumnTexts, ATextMustDecodeAgainForItsDeclaredType) {
    // Integers are held to the 64-bit range: 9223372036854775807 passes and one more is refused,
    // while the lowest value, -9223372036854775808, passes. A sign needs a digit after it, and a
    // leading blank is refused. A REAL column takes a text that is no number.
    const struct {
        const char* type;
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"TIMESTAMP", "2026-04-23 10:11:12", nullptr},
        {"TIMESTAMP", "2026-04-23T10:11:12.5+02:00", nullptr},
        {"timestamp", "2460000.5", nullptr},  // a Julian day
        {"DATETIME", "2026-04-23 10:11", nullptr},
        {"TIMESTAMP", "yesterday", "Invalid value for c: Invalid datetime yesterday"},
        {"TIMESTAMP", "", "Invalid value for c: Invalid datetime "},
        {"TIMESTAMP", "1e400", "Invalid value for c: Invalid datetime 1e400"},
        {"TIMESTAMP", "2026-02-30 10:00:00", "Invalid value for c: Invalid datetime 2026-02-30 10:00:00"},
        {"INTEGER", "7", nullptr},
        {"INTEGER", "-7", nullptr},
        {"INTEGER", "+7", nullptr},
        {"BIGINT", "9223372036854775807", nullptr},
        {"INTEGER", "-9223372036854775808", nullptr},
        {"INTEGER", "9223372036854775808", "Invalid value for c: not an integer: 9223372036854775808"},
        {"INTEGER", "1.5", "Invalid value for c: not an integer: 1.5"},
        {"INTEGER", " 7", "Invalid value for c: not an integer:  7"},
        {"INTEGER", "", "Invalid value for c: not an integer: "},
        {"INTEGER", "+", "Invalid value for c: not an integer: +"},
        {"INTEGER", "true", "Invalid value for c: not an integer: true"},
        {"BOOLEAN", "true", nullptr},
        {"BOOLEAN", "", nullptr},
        {"TEXT", "anything at all", nullptr},
        {"REAL", "not a number", nullptr},
        {"", "x", nullptr},
    };
    for (const auto& c : cases) {
        auto checked = db::check_column_text("c", c.type, c.text);
        EXPECT_EQ(checked.has_value(), c.error == nullptr) << c.type << " " << c.text;
        // error() may be read only after a failed check, and a null c.error must not reach the
        // string comparison.
        if (!checked && c.error) {
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

// The row reader keeps the low 32 bits of what a column read into a 32-bit field stores, so such a
// column takes only the numbers that field can hold; a 64-bit field takes any 64-bit number.
TEST(ColumnTexts, ANumberMustFitTheRecordFieldItIsReadInto) {
    using db::IntegerWidth;
    // The type's own rule comes first, the width second. 2147483648 parses as a 64-bit number and
    // then misses the 32-bit field by one; 99999999999999999999 does not parse at all, so it stays
    // "not an integer". 4294967297 is 2^32 + 1, whose low 32 bits alone would be 1.
    const struct {
        const char* type;
        // Goes by the record field, not the declared type: a TEXT column read into 32 bits must
        // hold a number too.
        IntegerWidth width;
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"INTEGER", IntegerWidth::Bits32, "2147483647", nullptr},
        {"INTEGER", IntegerWidth::Bits32, "-2147483648", nullptr},
        {"INTEGER", IntegerWidth::Bits32, "+7", nullptr},
        {"INTEGER", IntegerWidth::Bits32, "2147483648", "Invalid value for c: not a 32-bit integer: 2147483648"},
        {"INTEGER", IntegerWidth::Bits32, "-2147483649", "Invalid value for c: not a 32-bit integer: -2147483649"},
        {"INTEGER", IntegerWidth::Bits32, "4294967297", "Invalid value for c: not a 32-bit integer: 4294967297"},
        {"INTEGER", IntegerWidth::Bits32, "99999999999999999999",
         "Invalid value for c: not an integer: 99999999999999999999"},
        {"INTEGER", IntegerWidth::Bits32, "1.5", "Invalid value for c: not an integer: 1.5"},
        {"TEXT", IntegerWidth::Bits32, "x", "Invalid value for c: not an integer: x"},
        {"TEXT", IntegerWidth::Bits32, "4294967297", "Invalid value for c: not a 32-bit integer: 4294967297"},
        {"INTEGER", IntegerWidth::Bits64, "4294967297", nullptr},
        {"INTEGER", IntegerWidth::Bits64, "-2147483649", nullptr},
        {"BIGINT", IntegerWidth::Bits64, "9223372036854775807", nullptr},
        {"TIMESTAMP", IntegerWidth::Bits32, "yesterday", "Invalid value for c: Invalid datetime yesterday"},
    };
    for (const auto& c : cases) {
        auto checked = db::check_column_text("c", c.type, c.text, c.width);
        EXPECT_EQ(checked.has_value(), c.error == nullptr) << c.type << " " << c.text;
        if (!checked && c.error) {
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(ColumnTexts, DeclaredTypesComeFromTheSchema) {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (id TEXT, n INTEGER NOT NULL, at TIMESTAMP, plain)"));
    auto types = db::declared_column_types(*conn, "t");
    ASSERT_TRUE(types) << types.error();
    // In the order of the CREATE TABLE. NOT NULL is no part of the type, and a column declared
    // without a type is listed with an empty one.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"id", "TEXT"}, {"n", "INTEGER"}, {"at", "TIMESTAMP"}, {"plain", ""}};
    EXPECT_EQ(*types, expected);
    // The quote would end a string literal if pasted into SQL; the whole text has to count as one
    // table name. An unknown table is an error, not an empty list.
    auto missing = db::declared_column_types(*conn, "t'); DROP TABLE t; --");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such table: t'); DROP TABLE t; --");
}

}  // namespace
