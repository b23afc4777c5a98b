// Row decoding: the rules per field type, the timestamp forms, the error texts, and the records'
// JSON form.
#include "db/record.h"

#include "core/password_hash.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db/rows_accounts.h"
#include "db/rows_projects.h"
#include "db/tables_accounts.h"
#include "db/migrations.h"
#include "db/record_json.h"
#include "db_test_support.h"
#include "kit/temp_dir.h"

// One-field records, one per field type, read from "SELECT <expression> AS v".
template <class T>
struct One {
    // The braces give numbers and flags a defined zero before anything is decoded into them.
    T v{};
};

template <class T>
struct db::RecordTraits<One<T>> {
    static constexpr std::string_view table = "one";
    // The name given here is the key in the JSON and the field name in the error texts that the
    // cases compare.
    static constexpr auto fields = std::tuple{field("v", &One<T>::v)};
};

// Has one field more than the single column that decode() selects, to reach the end-of-row error.
struct Two {
    std::string v;
    std::string w;
};

template <>
struct db::RecordTraits<Two> {
    static constexpr std::string_view table = "two";
    static constexpr auto fields = std::tuple{field("v", &Two::v), field("w", &Two::w)};
};

namespace {

using db::Timestamp;

// The record's JSON, or the decoding error.
template <class R>
std::string decode(db::Connection& conn, const std::string& expression) {
    // The expression is pasted in as it stands and there is no FROM, so the cases need no table in
    // the database.
    auto stmt = conn.prepare("SELECT " + expression + " AS v");
    if (!stmt) return "prepare failed: " + stmt.error();
    if (!*stmt->step()) return "no row";
    // Decoding reads the row the statement stands on, so the step above has to come first.
    auto record = db::decode_row<R>(*stmt);
    // Errors come back as plain text in place of the JSON, which lets one table of cases hold both
    // outcomes.
    if (!record) return record.error();
    return db::record_to_json(*record).dump();
}

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opens an empty database file without applying migrations; tests that need the real
        // tables use RecordTest.
        auto opened = db::Connection::open(temp_ / "database.sqlite");
        ASSERT_TRUE(opened);
        conn_.emplace(std::move(*opened));
    }
    db::Connection& conn() { return *conn_; }

    // Declared before the connection and therefore destroyed after it, so the database is closed
    // before its directory goes away.
    testkit::TempDir temp_;
    std::optional<db::Connection> conn_;
};

TEST_F(DecodeTest, FieldTypesFollowTheDecodingRules) {
    // Each actual value is computed while the array is built. 4294967301 is 2^32 + 5, so a 32-bit
    // field keeps 5. The float 0.1 must not show the digits it gains when widened to double
    // (0.10000000149011612). A boolean goes by the number: 2 is true, but the text 'true' has the
    // integer value 0 in SQLite and reads as false.
    const struct {
        const char* rule;
        std::string actual;
        const char* expected;
    } cases[] = {
        {"text", decode<One<std::string>>(conn(), "'abc'"), R"({"v":"abc"})"},
        {"NULL in a required text", decode<One<std::string>>(conn(), "NULL"),
         "Error deserializing field 'v': Unexpected null for non-null column"},
        {"NULL in an optional text", decode<One<std::optional<std::string>>>(conn(), "NULL"), R"({"v":null})"},
        {"32-bit integer keeps the low 32 bits", decode<One<std::int32_t>>(conn(), "4294967301"), R"({"v":5})"},
        {"64-bit integer", decode<One<std::int64_t>>(conn(), "4294967301"), R"({"v":4294967301})"},
        {"an integer read as a real", decode<One<double>>(conn(), "3"), R"({"v":3.0})"},
        {"single precision in its shortest form", decode<One<float>>(conn(), "0.1"), R"({"v":0.1})"},
        {"boolean holding 2", decode<One<bool>>(conn(), "2"), R"({"v":true})"},
        {"boolean holding 0", decode<One<bool>>(conn(), "0"), R"({"v":false})"},
        {"boolean holding the text true", decode<One<bool>>(conn(), "'true'"), R"({"v":false})"},
        {"timestamp from a column default", decode<One<Timestamp>>(conn(), "'2026-04-23 10:11:12'"),
         R"({"v":"2026-04-23T10:11:12"})"},
        {"timestamp with T and Z", decode<One<Timestamp>>(conn(), "'2026-04-23T10:11:12Z'"),
         R"({"v":"2026-04-23T10:11:12"})"},
        {"timestamp with a fraction", decode<One<Timestamp>>(conn(), "'2026-04-23 10:11:12.120'"),
         R"({"v":"2026-04-23T10:11:12.120"})"},
        {"timestamp that is no date", decode<One<Timestamp>>(conn(), "'yesterday'"),
         "Error deserializing field 'v': Invalid datetime yesterday"},
        {"NULL in an optional timestamp", decode<One<std::optional<Timestamp>>>(conn(), "NULL"), R"({"v":null})"},
        {"NULL in a required timestamp", decode<One<Timestamp>>(conn(), "NULL"),
         "Error deserializing field 'v': Unexpected null for non-null column"},
        {"fewer columns than fields", decode<Two>(conn(), "'a'"), "Error deserializing field 'w': Unexpected end of row"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.rule;
}

TEST(Timestamps, AcceptedFormsAndTheirStoredText) {
    // An offset is accepted but not applied: 10:11:12+05:30 is stored as 10:11:12. Fractions are
    // written with three, six or nine digits, so .5 becomes .500, and a zero fraction disappears.
    // A bare number is a Julian day, which starts at noon: 2440587.5 is midnight of 1970-01-01,
    // and 2440588.25 is 0.75 days later, 18:00. A date without a time and a trailing blank are
    // refused.
    const struct {
        const char* text;
        const char* stored;  // or the error
    } cases[] = {
        {"2026-04-23 10:11:12", "2026-04-23 10:11:12"},
        {"2026-04-23 10:11:12.5", "2026-04-23 10:11:12.500"},
        {"2026-04-23 10:11:12.123456", "2026-04-23 10:11:12.123456"},
        {"2026-04-23 10:11:12.123456789", "2026-04-23 10:11:12.123456789"},
        {"2026-04-23 10:11:12.000", "2026-04-23 10:11:12"},
        {"2026-04-23 10:11:12+05:30", "2026-04-23 10:11:12"},
        {"2026-04-23 10:11:12.25Z", "2026-04-23 10:11:12.250"},
        {"2026-04-23 10:11", "2026-04-23 10:11:00"},
        {"2026-04-23 10:11Z", "2026-04-23 10:11:00"},
        {"2026-04-23 10:11-01:00", "2026-04-23 10:11:00"},
        {"2026-04-23T10:11", "2026-04-23 10:11:00"},
        {"2026-04-23T10:11:12", "2026-04-23 10:11:12"},
        {"2026-04-23T10:11:12.250-01:00", "2026-04-23 10:11:12.250"},
        {"2440587.5", "1970-01-01 00:00:00"},
        {"2440588.25", "1970-01-01 18:00:00"},
        {"yesterday", "Invalid datetime yesterday"},
        {"2026-02-30 10:00:00", "Invalid datetime 2026-02-30 10:00:00"},
        {"2026-04-23", "Invalid datetime 2026-04-23"},
        {"2026-04-23 10:11:12 ", "Invalid datetime 2026-04-23 10:11:12 "},
        {"", "Invalid datetime "},
        {"0x10", "Invalid datetime 0x10"},
    };
    for (const auto& c : cases) {
        auto parsed = db::parse_timestamp(c.text);
        // The success branch formats the parsed value again, so a case checks both parsing and
        // writing.
        EXPECT_EQ(parsed ? db::to_store_text(*parsed) : parsed.error(), c.stored) << c.text;
    }
    // 1500 microseconds need six digits, .001500. The JSON form differs from the stored one by the
    // T between date and time.
    EXPECT_EQ(db::to_json_text(db::make_timestamp(2026, 4, 23, 10, 11, 12, std::chrono::microseconds{1500})),
              "2026-04-23T10:11:12.001500");
}

class RecordTest : public DecodeTest {
protected:
    void SetUp() override {
        // Has to run first: conn() dereferences the optional that the base SetUp fills.
        DecodeTest::SetUp();
        ASSERT_TRUE(db::run_pending_migrations(conn()));
    }
};

TEST_F(RecordTest, SystemRowRoundTripsAndHidesThePassword) {
    // An empty table is a success holding no row here, while load_first below reports the same
    // state as an error. Callers have to tell the two apart.
    auto empty = db::load_system_row(conn());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
    auto missing = db::load_first<db::SystemConfig>(conn(), db::select_records<db::SystemConfig>());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Record not found");

    db::SystemConfig row;
    row.id = "sys-1";
    row.version = "1.0.0";
    row.verified = "false";
    row.initial = "true";
    const std::string hash = *core::hash_password("secret", 1000);
    row.password = hash;
    ASSERT_TRUE(db::insert_system_row(conn(), row));
    // Fields left unset in the record must arrive as NULL, not as empty texts.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM system WHERE machine_id IS NULL AND email IS NULL"), "1");

    auto loaded = db::load_system_row(conn());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->password, hash);  // already a hash: stored as given
    // The first * opens the result and the second the optional row. The conversion to JSON writes
    // null for the password although the loaded record holds the hash, so the hash stays out of
    // the JSON.
    const core::Json json = **loaded;
    EXPECT_EQ(json.dump(),
              R"({"id":"sys-1","machine_id":null,"version":"1.0.0","verified":"false","preference":null,)"
              R"("initial":"true","email":null,"password":null,"license_key":null})");

    // The update has no filter: every row takes the present values; absent ones stay.
    ASSERT_TRUE(conn().execute_batch("INSERT INTO system (id, version) VALUES ('sys-2', '9.9')"));
    // Sets two fields and leaves the rest absent, id and version included, so those columns must
    // keep their own values in both rows.
    db::SystemConfig change;
    change.initial = "true";
    change.license_key = "key";
    // The result is the number of rows changed: sys-1 and the sys-2 just inserted.
    EXPECT_EQ(*db::update_system_all_rows(conn(), change), 2);
    // In SQL, || gives NULL as soon as one part is NULL, so a license_key that was not written
    // would turn the whole line into "NULL".
    EXPECT_EQ(dbtest::column_texts(conn(), "SELECT id || '|' || version || '|' || initial || '|' || license_key FROM system"),
              (std::vector<std::string>{"sys-1|1.0.0|true|key", "sys-2|9.9|true|key"}));
}

TEST(RecordSelect, SelectListFollowsTheFieldTable) {
    // build() yields the SQL text without a connection, which is why this test needs no fixture.
    auto sql = db::select_records<db::ChatMessageRow>().build();
    ASSERT_TRUE(sql);
    // Spells out the columns in field order, each with its table name, so adding, renaming or
    // moving a field of the record changes this text.
    EXPECT_EQ(sql->text,
              "SELECT `chat_messages`.`id`, `chat_messages`.`group_id`, `chat_messages`.`sender_id`, "
              "`chat_messages`.`sender_name`, `chat_messages`.`message_content`, `chat_messages`.`message_type`, "
              "`chat_messages`.`file_data`, `chat_messages`.`license_key`, `chat_messages`.`created_at`, "
              "`chat_messages`.`updated_at` FROM `chat_messages`");
}

// The columns a column-map update holds to 32 bits: required and optional 32-bit fields, never the
// 64-bit ones.
TEST(RecordSelect, Int32ColumnsAreTheFieldsOf32Bits) {
    EXPECT_EQ(db::int32_columns<One<std::int32_t>>(), std::vector<std::string>{"v"});
    EXPECT_EQ(db::int32_columns<One<std::optional<std::int32_t>>>(), std::vector<std::string>{"v"});
    EXPECT_TRUE(db::int32_columns<One<std::int64_t>>().empty());
    EXPECT_TRUE(db::int32_columns<One<std::optional<std::int64_t>>>().empty());
    EXPECT_TRUE(db::int32_columns<Two>().empty());
    // A record from the real tables: page_no is its one 32-bit column, and its other fields must
    // not be listed.
    EXPECT_EQ(db::int32_columns<db::Page>(), std::vector<std::string>{"page_no"});
}

TEST_F(RecordTest, ListStopsAtTheFirstRowThatFailsToDecode) {
    // Row a decodes, but row b holds the text "soon" as its created_at, which SQLite stores
    // without complaint.
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content) VALUES ('a', 'g', 's', 'S', 'x');"
        "INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content, created_at) "
        "VALUES ('b', 'g', 's', 'S', 'y', 'soon');"));
    auto rows = db::load_all<db::ChatMessageRow>(conn(), db::select_records<db::ChatMessageRow>());
    // One bad row fails the whole load: the caller gets the error and not row a on its own.
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Error deserializing field 'created_at': Invalid datetime soon");
}

}  // namespace
