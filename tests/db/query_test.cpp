// Statement composition: the text and bound values of each shape, and how the statements behave
// on a real store (empty IN lists, LIKE wildcards, paging with counts, column names from outside).
#include "db/query.h"

#include <gtest/gtest.h>

#include "db/rows_accounts.h"
#include "db/tables_accounts.h"
#include "db/migrations.h"
#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

db::Column col(const char* table, const char* name) { return db::Column{table, name}; }
// The explicit std::string makes the value hold the string alternative, so render shows it in
// quotes.
db::Value text(const char* v) { return db::Value(std::string(v)); }

// Turns a bound value into text that keeps its type visible: the string "1" becomes '1' in quotes
// while the integer 1 stays bare, so a number bound as text fails the comparison. Doubles go
// through std::to_string, which prints six decimals, so 2.5 is expected as 2.500000.
std::string render(const db::Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
    // The remaining alternative has its content dropped, so two different blobs would compare
    // equal here.
    return "<blob>";
}

// The values are listed in placeholder order and in the form render gives them. Since cacheable
// defaults to true, only the statements with an IN list have to spell out false.
struct Expected {
    std::string text;
    std::vector<std::string> values;
    bool cacheable = true;
};

// ASSERT_TRUE returns from this helper alone, so a statement that failed to build is never
// dereferenced and the caller's loop still goes on to the next case. The name is added to each
// message because all cases share these lines.
void expect_sql(const core::Result<db::Sql>& sql, const Expected& expected, const std::string& name) {
    ASSERT_TRUE(sql) << name << ": " << sql.error();
    EXPECT_EQ(sql->text, expected.text) << name;
    std::vector<std::string> values;
    // Placeholders are matched to values by position, so the vectors are compared in order and not
    // as sets.
    for (const auto& v : sql->values) values.push_back(render(v));
    EXPECT_EQ(values, expected.values) << name;
    EXPECT_EQ(sql->cacheable, expected.cacheable) << name;
}

// Pins the exact SQL, down to parentheses and spaces. The text decides whether a prepared
// statement can be found again, so two ways of writing the same query should produce identical
// text, as the chained filters and the nested both() calls do.
TEST(Composition, EachShapeWritesItsText) {
    const auto a = db::eq(col("t", "a"), text("x"));
    const auto b = db::eq(col("t", "b"), text("y"));
    // The 32-bit integer has to come out as the 64-bit alternative for render to print a bare 3;
    // as a double it would read 3.000000.
    const auto c = db::lt(col("t", "c"), db::to_value(std::int32_t{3}));

    // An empty IN list becomes the constant 1=0 and binds nothing, yet it still counts as not
    // cacheable. An offset alone is written with LIMIT -1, because SQLite accepts OFFSET only
    // after a LIMIT and reads a negative limit as no limit. The count of a paged list keeps the
    // filter but drops the columns, order, limit and offset, so it counts every matching row.
    const struct {
        std::string name;
        // The results are built while the array is initialised, so a failed build is kept as an
        // error here and reported only when its own case is checked.
        core::Result<db::Sql> sql;
        Expected expected;
    } cases[] = {
        {"select page",
         db::Select("chat_messages")
             .columns({"id", "created_at"})
             .filter(db::eq(col("chat_messages", "group_id"), text("g")))
             .order_by("created_at", db::Direction::Desc)
             .limit(50)
             .offset(100)
             .build(),
         {"SELECT `chat_messages`.`id`, `chat_messages`.`created_at` FROM `chat_messages` WHERE "
          "(`chat_messages`.`group_id` = ?) ORDER BY `chat_messages`.`created_at` DESC LIMIT ? OFFSET ?",
          {"'g'", "50", "100"}}},
        {"three filters nest to the left",
         db::Select("t").columns({"a"}).filter(a).filter(b).filter(c).build(),
         {"SELECT `t`.`a` FROM `t` WHERE (((`t`.`a` = ?) AND (`t`.`b` = ?)) AND (`t`.`c` < ?))", {"'x'", "'y'", "3"}}},
        {"fixed statement with the same filters",
         db::Select("t").columns({"a"}).filter(db::both(db::both(a, b), c)).build(),
         {"SELECT `t`.`a` FROM `t` WHERE (((`t`.`a` = ?) AND (`t`.`b` = ?)) AND (`t`.`c` < ?))", {"'x'", "'y'", "3"}}},
        {"membership",
         db::Select("t").columns({"a"}).filter(db::in(col("t", "id"), {text("1"), text("2")})).build(),
         {"SELECT `t`.`a` FROM `t` WHERE (`t`.`id` IN (?, ?))", {"'1'", "'2'"}, false}},
        {"empty membership",
         db::Select("t").count().filter(a).filter(db::in(col("t", "id"), {})).build(),
         {"SELECT COUNT(*) FROM `t` WHERE ((`t`.`a` = ?) AND (1=0))", {"'x'"}, false}},
        {"offset without limit",
         db::Select("t").columns({"a", "b"}).offset(5).build(),
         {"SELECT `t`.`a`, `t`.`b` FROM `t` LIMIT -1  OFFSET ?", {"5"}}},
        {"two order terms",
         db::Select("t").columns({"a"}).order_by("b").order_by("c", db::Direction::Desc).build(),
         {"SELECT `t`.`a` FROM `t` ORDER BY `t`.`b` ASC, `t`.`c` DESC", {}}},
        {"count of a paged list",
         db::Select("t").columns({"a"}).filter(a).order_by("a").limit(2).offset(4).count_query().build(),
         {"SELECT COUNT(*) FROM `t` WHERE (`t`.`a` = ?)", {"'x'"}}},
        {"backtick in a name",
         db::Select("we`ird").columns({"co`l"}).build(),
         {"SELECT `we``ird`.`co``l` FROM `we``ird`", {}}},
        {"column against column, null tests, pattern",
         db::Select("sync_queue")
             .columns({"id"})
             .filter(db::lt(col("sync_queue", "attempts"), col("sync_queue", "max_attempts")))
             .filter(db::either(db::is_null(col("sync_queue", "last_error")),
                                db::is_not_null(col("sync_queue", "record_id"))))
             .filter(db::like(col("sync_queue", "table_name"), "%exam%"))
             .build(),
         {"SELECT `sync_queue`.`id` FROM `sync_queue` WHERE (((`sync_queue`.`attempts` < `sync_queue`.`max_attempts`) "
          "AND ((`sync_queue`.`last_error` IS NULL) OR (`sync_queue`.`record_id` IS NOT NULL))) AND "
          "(`sync_queue`.`table_name` LIKE ?))",
          {"'%exam%'"}}},
        {"insert",
         db::Insert("t").value("id", text("1")).value_if_present("b", std::optional<std::string>{}).value("n", db::to_value(true)).build(),
         {"INSERT INTO `t` (`id`, `n`) VALUES (?, ?)", {"'1'", "1"}}},
        {"insert with nothing present", db::Insert("t").build(), {"INSERT INTO `t` DEFAULT VALUES", {}}},
        {"replace",
         db::Insert::replace("cloud_provider_selection").value("license_key", text("k")).build(),
         {"REPLACE INTO `cloud_provider_selection` (`license_key`) VALUES (?)", {"'k'"}}},
        {"update",
         db::Update("t")
             .set("a", db::to_value(std::optional<std::string>{}))
             .set_current_timestamp()
             .filter(db::eq(col("t", "id"), text("1")))
             .build(),
         {"UPDATE `t` SET `a` = ?, `updated_at` = CURRENT_TIMESTAMP WHERE (`t`.`id` = ?)", {"NULL", "'1'"}}},
        {"update of every row", db::Update("system").set("initial", text("true")).build(),
         {"UPDATE `system` SET `initial` = ?", {"'true'"}}},
        {"delete",
         db::Delete("t").filter(db::eq(col("t", "a"), text("x"))).filter(db::ge(col("t", "c"), db::Value(2.5))).build(),
         {"DELETE FROM `t` WHERE ((`t`.`a` = ?) AND (`t`.`c` >= ?))", {"'x'", "2.500000"}}},
    };
    for (const auto& entry : cases) expect_sql(entry.sql, entry.expected, entry.name);
}

// An UPDATE needs at least one assignment to be valid SQL, so build answers an error even though a
// filter is present. An INSERT without values is different: it has a valid form, DEFAULT VALUES.
TEST(Composition, UpdateWithoutAssignmentsFails) {
    auto sql = db::Update("t").filter(db::eq(col("t", "id"), text("1"))).build();
    ASSERT_FALSE(sql);
    EXPECT_EQ(sql.error(), db::kNoChanges);
}

// std::get throws when the variant holds another alternative, so these lines check the bound type
// as well as the value. 0.5 is exact in both float and double, which allows a plain equality test
// after the widening.
TEST(Composition, TimestampsAreBoundAsStoredText) {
    EXPECT_EQ(std::get<std::string>(db::to_value(db::make_timestamp(2026, 4, 23, 10, 11, 12))), "2026-04-23 10:11:12");
    EXPECT_EQ(std::get<double>(db::to_value(0.5f)), 0.5);
}

// Gives each test its own migrated database file in a temporary directory. Members are destroyed
// in reverse order, so conn_ must stay declared after temp_: the connection then closes before the
// directory goes away.
class StoreQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::Connection::open(temp_ / "database.sqlite");
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why conn() can
        // dereference the optional without a check.
        ASSERT_TRUE(opened);
        conn_.emplace(std::move(*opened));
        // SQLite keeps this setting per connection and ignores a change made inside a transaction,
        // so it is set right after opening and before the migrations run.
        ASSERT_TRUE(conn_->execute_batch("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(db::run_pending_migrations(*conn_));
    }
    db::Connection& conn() { return *conn_; }

    testkit::TempDir temp_;
    std::optional<db::Connection> conn_;
};

TEST_F(StoreQueryTest, EmptyMembershipMatchesNothing) {
    // One row must exist, or the three checks below would pass on an empty table whatever the
    // filter did.
    ASSERT_TRUE(db::execute(conn(), db::Insert("generated_images").value("id", text("i1"))));
    db::Select query("generated_images");
    query.columns({"id"}).filter(db::in(col("generated_images", "id"), {}));
    auto sql = query.build();
    ASSERT_TRUE(sql);
    auto stmt = db::prepare(conn(), *sql);
    ASSERT_TRUE(stmt);
    // The inner result is dereferenced first; false then means that the statement ran and produced
    // no row.
    EXPECT_FALSE(*stmt->step());
    EXPECT_EQ(*db::count(conn(), query), 0);
    // A delete shows the stake of the 1=0 form: if an empty list dropped the condition instead,
    // this would remove the row and answer 1.
    EXPECT_EQ(*db::execute(conn(), db::Delete("generated_images").filter(db::in(col("generated_images", "id"), {}))), 0);
}

TEST_F(StoreQueryTest, FixedShapesAreKeptPreparedAndInListsAreNot) {
    for (const char* id : {"i1", "i2", "i3"}) {
        ASSERT_TRUE(db::execute(conn(), db::Insert("generated_images").value("id", text(id))));
    }
    // Taken after the inserts as a baseline, so the later checks count only what the selects add.
    const std::size_t kept = conn().cached_statement_count();  // the insert's text
    // Builds, prepares and steps a query and collects its first column. It uses EXPECT because the
    // ASSERT macros return without a value, which a lambda returning a vector does not allow.
    const auto ids = [&](const db::Select& query) {
        std::vector<std::string> out;
        auto sql = query.build();
        EXPECT_TRUE(sql);
        auto stmt = db::prepare(conn(), *sql);
        EXPECT_TRUE(stmt) << stmt.error();
        while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
        return out;
    };
    // Three runs with two different ids, one of them repeated, share one text because the id is
    // bound. The cache therefore grows by one entry and not by three.
    for (const char* id : {"i1", "i2", "i2"}) {
        db::Select one("generated_images");
        one.columns({"id"}).filter(db::eq(col("generated_images", "id"), text(id)));
        EXPECT_EQ(ids(one), std::vector<std::string>{id});
    }
    EXPECT_EQ(conn().cached_statement_count(), kept + 1);
    // One and two list items give different texts, IN (?) and IN (?, ?). Keeping them would add an
    // entry for each list length, so the count must stay where it was.
    for (const auto& list : {std::vector<db::Value>{text("i1")}, {text("i1"), text("i3")}}) {
        db::Select some("generated_images");
        some.columns({"id"}).filter(db::in(col("generated_images", "id"), list)).order_by("id");
        EXPECT_EQ(ids(some).size(), list.size());
    }
    EXPECT_EQ(conn().cached_statement_count(), kept + 1);
}

// Each underscore stands for exactly one character, so the pattern needs at least one character on
// either side of "page". Taken literally, the underscores would match "a_page_1.png" alone and the
// count would be 1.
TEST_F(StoreQueryTest, LikeTreatsPercentAndUnderscoreAsWildcards) {
    for (const char* name : {"a_page_1.png", "apageb.png", "Policy.png", "page.png"}) {
        ASSERT_TRUE(db::execute(conn(), db::Insert("images").value("id", text(name)).value("name", text(name))));
    }
    auto matched = db::count(conn(), db::Select("images").filter(db::like(col("images", "name"), "%_page_%")));
    ASSERT_TRUE(matched);
    EXPECT_EQ(*matched, 2);  // "a_page_1.png" and "apageb.png"; "page.png" has nothing before "page"
}

TEST_F(StoreQueryTest, InsertLeavesAbsentOptionalsToTheirDefaults) {
    ASSERT_TRUE(db::execute(conn(), db::Insert("chat_messages")
                                        .value("id", text("m1"))
                                        .value("group_id", text("g"))
                                        .value("sender_id", text("s"))
                                        .value("sender_name", text("S"))
                                        .value("message_content", text("hi"))
                                        .value_if_present("file_data", std::optional<std::string>{})));
    // In SQL a NULL operand turns a whole || chain into NULL, so file_data is tested with IS NULL,
    // which yields 1, instead of being joined in directly.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT message_type || '|' || license_key || '|' || (file_data IS NULL) || '|' || "
                                     "(created_at = updated_at) FROM chat_messages"),
              "text||1|1");
}

// With five messages and pages of two, page 1 holds messages 5 and 4, page 3 only message 1, and
// page 4 nothing. The total stays 5 on each of these pages, so it can't be derived from the rows
// returned.
TEST_F(StoreQueryTest, PagePastTheEndIsEmptyWhileTheCountStaysWhole) {
    // The seconds rise with i, which gives every message a distinct time and makes the
    // newest-first order unambiguous.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(db::execute(conn(), db::Insert("chat_messages")
                                            .value("id", db::Value("m" + std::to_string(i)))
                                            .value("group_id", text("g"))
                                            .value("sender_id", text("s"))
                                            .value("sender_name", text("S"))
                                            .value("message_content", db::Value("message " + std::to_string(i)))
                                            .value("message_type", text("text"))
                                            .value("license_key", text("k"))
                                            .value("created_at", db::to_value(db::make_timestamp(2026, 1, 1, 0, 0, i)))));
    }
    // Another account's message in the same group is neither listed nor counted.
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content, license_key) "
        "VALUES ('other', 'g', 's', 'S', 'x', 'other-key')"));

    auto first = db::load_chat_messages(conn(), "g", "k", 1, 2);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->total_count, 5);
    ASSERT_EQ(first->messages.size(), 2u);
    EXPECT_EQ(first->messages[0].message_content, "message 5");
    EXPECT_EQ(first->messages[1].created_at, db::make_timestamp(2026, 1, 1, 0, 0, 4));

    // Two full pages skip four rows, so the third page has just the oldest message left.
    auto last = db::load_chat_messages(conn(), "g", "k", 3, 2);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->messages.size(), 1u);
    EXPECT_EQ(last->messages[0].id, "m1");

    // A page beyond the end is a success with an empty list, not an error.
    auto beyond = db::load_chat_messages(conn(), "g", "k", 4, 2);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->messages.empty());
    EXPECT_EQ(beyond->total_count, 5);
}

// A column name can't be bound like a value and has to be written into the SQL text, so names are
// matched against the table's real columns first.
TEST_F(StoreQueryTest, ColumnNamesFromOutsideAreCheckedBeforeAnySql) {
    ASSERT_TRUE(conn().execute_batch("INSERT INTO projects (id, name) VALUES ('p1', 'Old')"));

    // The apostrophe arrives unchanged because values are bound and never become part of the text.
    auto updated = db::update_columns_by_id(conn(), "projects", "id", "p1",
                                            {{"name", "It's new"}, {"orientation", "L"}});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(*updated, 1);
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT name || '|' || orientation FROM projects"), "It's new|L");

    // The first case pairs a valid column with a misspelt one, and the call must refuse both
    // together. The second name would read as a further assignment if it were pasted into the SET
    // list. An empty field list gives the same error as an Update without assignments.
    const struct {
        std::string table;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string error;
    } refused[] = {
        {"projects", {{"name", "changed"}, {"nmae", "x"}}, "no such column: nmae"},
        {"projects", {{"name = 'x', sheet", "y"}}, "no such column: name = 'x', sheet"},
        {"projects", {}, std::string(db::kNoChanges)},
        {"no_table", {{"name", "x"}}, "no such table: no_table"},
    };
    for (const auto& c : refused) {
        auto result = db::update_columns_by_id(conn(), c.table, "id", "p1", c.fields);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // The refused calls included a valid new name for this very row, so the old value shows that
    // nothing was written in part.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT name FROM projects"), "It's new");

    // A column added later is accepted once the schema changed.
    ASSERT_TRUE(conn().execute_batch("ALTER TABLE projects ADD COLUMN later TEXT"));
    // The same table has already been checked above, so this would fail if an earlier column list
    // were still in use.
    EXPECT_TRUE(db::check_columns(conn(), "projects", {"later"}));
}

}  // namespace
