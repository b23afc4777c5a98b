// The embedded migrations and their runner: order, bookkeeping, upgrades, failures, reverse scripts.
#include "db/migrations.h"

#include <algorithm>
#include <set>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

// The built-in list, in its order.
const std::vector<std::string> kNames = {
    "2024-12-19-084234_initial",
    "2025-01-15-120000-add_pdf_embeddings",
    "2025-01-15-120000_add_webrtc_tables",
    "2025-02-25-163047_add_prompt_to_images",
    "2025-03-15-120000_add_local_exam_tables",
    "2025-09-27-130000_add_openrouter_keys",
    "2025-10-11-155354-0000_add_reference_image_url_to_generated_images",
    "2025-10-19-000000_add_ai_usage_tracking",
    "2025-10-20-000000_add_openrouter_keys_storage",
    "2025-10-28-064741-0000_create_chat_messages",
    "2025-11-05-000000_add_exam_notifications",
    "2025-11-06-153244-0000_add_license_key_to_chat_messages",
    "2025-11-09-025807-0000_add_secure_session_storage",
    "2025-11-09-045409-0000_add_selected_ai_model",
    "2026-04-22-100000_add_license_key_to_generated_images_and_selected_ai_model",
    "2026-04-23-000000_add_memory_module",
    "2026-04-23-010000_memory_per_user",
    "2026-07-01-000000_add_answer_sheet_eval_tables",
    "2026-08-11-000000_add_ai_practicals_state",
    "2026-08-17-120000_add_office_documents",
    "2026-08-18-100000_memory_chapter_pdfs",
    "2026-09-20-000000_add_rovik_routing",
    "2026-09-20-010000_add_byok_providers",
    "2026-09-21-000000_add_image_providers",
    "2026-10-04-000000_ase_student_bundles",
    "2026-10-04-010000_ase_answer_key_text",
    "2026-10-04-020000_ase_revaluation",
};

// Every table the 27 migrations create.
const std::set<std::string> kTables = {
    // canvas projects
    "projects", "pages", "templates", "templatemodel", "element", "template_bundles", "elems", "components",
    "bucket_list", "open_project", "grids", "custom_projects", "collections", "grids_per_task",
    // asset library and image folders
    "assets", "images", "models",
    // accounts, chat messages and connections
    "system", "users", "chat_messages", "pdf_embedding_status", "pdf_embeddings", "webrtc_sessions",
    "webrtc_connections",
    // local exams
    "local_exams", "local_exam_submissions", "local_groups", "local_group_students", "sync_queue",
    "exam_notifications", "exam_ai_usage_reports", "ai_practicals_state",
    // AI usage, keys and generation records
    "ai_usage_logs", "ai_usage_summary", "openrouter_keys", "generated_images", "llm_chat", "selected_ai_model",
    "openrouter_api_keys",
    // model routing and provider credentials
    "rovik_settings", "rovik_decisions", "byok_credentials", "cloud_provider_selection", "image_provider_selection",
    // AI memory
    "memory_subjects", "memory_sources", "memory_chapters", "memory_chapter_pages",
    // answer-sheet evaluation
    "ase_assessments", "ase_students", "ase_answer_keys", "ase_answer_sheets", "ase_sheet_pages",
    "ase_question_results",
};

// Keeps the list's own order and any duplicates, so callers can compare it position by position or
// index into it. It does not sort; the order of a new store comes from new_store_order().
std::vector<std::string> versions_of(std::span<const db::Migration> list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(db::migration_version(m.name));
    return out;
}

// The order a new store applies them in: the list's, with the second and third swapped.
std::vector<std::string> new_store_order() {
    // The runner goes by byte order of the version. The second name gives "20250115120000add" and
    // the third "20250115120000"; the shorter string is a prefix of the longer one and sorts
    // first, so the third migration runs before the second. The rest of the list is already in
    // byte order, which makes this one swap enough.
    auto versions = versions_of(db::embedded_migrations());
    std::swap(versions[1], versions[2]);
    return versions;
}

// Gives each test its own database file in a fresh temporary directory, with no table created yet.
// A test decides itself which migrations to run, and on which list.
class MigrationsTest : public ::testing::Test {
protected:
    // The ASSERT macros end SetUp early, and GoogleTest then skips the test body, so no test
    // reaches conn() while the optional is still empty.
    void SetUp() override {
        auto opened = db::Connection::open(temp_ / "database.sqlite");
        ASSERT_TRUE(opened) << opened.error();
        conn_.emplace(std::move(*opened));
        // SQLite keeps this setting per connection, not in the file, so it has to be set again on
        // each handle that should enforce foreign keys.
        ASSERT_TRUE(conn_->execute_batch("PRAGMA foreign_keys = ON"));
    }

    db::Connection& conn() { return *conn_; }

    // Declared before conn_ and therefore destroyed after it: the connection is gone before the
    // directory that holds its file. Keep this order.
    testkit::TempDir temp_;
    std::optional<db::Connection> conn_;
};

TEST(MigrationList, HasTheTwentySevenMigrationsInOrder) {
    std::vector<std::string> names;
    for (const auto& m : db::embedded_migrations()) {
        names.emplace_back(m.name);
        // An empty script would run without an error and still count as applied, so both
        // directions are checked here by name.
        EXPECT_FALSE(m.up.empty()) << m.name;
        EXPECT_FALSE(m.down.empty()) << m.name;
    }
    EXPECT_EQ(names, kNames);
}

// The cut comes first, then the hyphens go. In "2025-01-15-120000-add_pdf_embeddings" the first
// underscore stands after "add", so that word stays in the version; a name whose date is followed
// directly by an underscore gives digits only.
TEST(MigrationList, VersionIsTheNameBeforeItsFirstUnderscoreWithoutHyphens) {
    const struct {
        const char* name;
        const char* version;
    } cases[] = {
        {"2024-12-19-084234_initial", "20241219084234"},
        {"2025-10-11-155354-0000_add_reference_image_url_to_generated_images", "202510111553540000"},
        {"2025-01-15-120000-add_pdf_embeddings", "20250115120000add"},
        {"no_underscore_first", "no"},
        {"plain-name", "plainname"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::migration_version(c.name), c.version) << c.name;

    // The version is what identifies a migration in the bookkeeping table, so two names with the
    // same version would make one of them look applied already. The pair from 2025-01-15 differs
    // only by the trailing "add".
    std::set<std::string> distinct;
    for (const auto& v : versions_of(db::embedded_migrations())) distinct.insert(v);
    EXPECT_EQ(distinct.size(), 27u);
}

TEST_F(MigrationsTest, NewStoreGetsEveryMigrationInByteOrderAndEveryTable) {
    auto applied = db::run_pending_migrations(conn());
    ASSERT_TRUE(applied) << applied.error();
    // The returned list and the table are checked separately: the first is what this run reports,
    // the second what a later run will rely on.
    EXPECT_EQ(*applied, new_store_order());
    EXPECT_EQ(*db::applied_versions(conn()), new_store_order());
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM schema_migrations WHERE run_on IS NULL"), "0");

    const auto tables = dbtest::user_tables(conn());
    EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), kTables);
    // The set comparison above would hide a name returned twice; the plain count does not.
    EXPECT_EQ(tables.size(), 54u);

    // The bookkeeping table has its two columns.
    EXPECT_EQ(*conn().table_columns("schema_migrations"), (std::vector<std::string>{"version", "run_on"}));

    // The second openrouter_keys index on user_email keeps its first owner.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_openrouter_keys_email'"),
              "openrouter_api_keys");
    // Index names are unique within a SQLite database, so the email index can belong to one table
    // only and openrouter_keys is left with these two. Indexes that SQLite makes itself for
    // PRIMARY KEY and UNIQUE have a NULL sql and are filtered out.
    EXPECT_EQ(dbtest::column_texts(conn(),
                                   "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'openrouter_keys' "
                                   "AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_openrouter_keys_active", "idx_openrouter_keys_license"}));
    // Memory subjects are unique per account, name and kind.
    EXPECT_EQ(dbtest::column_texts(conn(), "SELECT name FROM pragma_index_list('memory_subjects') WHERE \"unique\" = 1 "
                                           "AND origin = 'c'"),
              std::vector<std::string>{"idx_memory_subjects_license_name_kind"});
}

TEST_F(MigrationsTest, SecondRunAppliesNothingAndIgnoresUnknownVersions) {
    ASSERT_TRUE(db::run_pending_migrations(conn()));
    // This version matches no migration in the list, as in a store last used by a newer build. It
    // must neither fail the run nor make anything pending.
    ASSERT_TRUE(conn().execute("INSERT INTO schema_migrations (version) VALUES ('29990101000000')"));
    auto again = db::run_pending_migrations(conn());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
}

TEST_F(MigrationsTest, UpgradeFromTheTwentyFirstAppliesTheLastSixAndKeepsRows) {
    const auto all = db::embedded_migrations();
    // The swapped pair sits at positions two and three, well inside the first 21, so cutting the
    // list here gives the same set of migrations as cutting the byte order.
    ASSERT_TRUE(db::run_pending_migrations(conn(), all.first(21)));
    // These rows go in under the older schema. The assessment comes before the two sheets that
    // name it, because foreign keys are enforced on this connection. No license_key or mode is
    // given, so the values read back later were filled in by the schema or its migrations.
    ASSERT_TRUE(conn().execute_batch(R"sql(
        INSERT INTO projects (id, name, sheet) VALUES ('p1', 'Kept', '{}');
        INSERT INTO memory_subjects (id, name, kind) VALUES ('m1', 'Physics', 'textbook');
        INSERT INTO ase_assessments (id, name, ai_provider, ai_model) VALUES ('a1', 'Test', 'ollama', 'llava');
        INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method)
            VALUES ('s1', 'a1', 'answer_sheet_eval/a1/sheets/s1.jpg', 'local_picker');
        INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method)
            VALUES ('s2', 'a1', 'answer_sheet_eval/a1/sheets/s2.png', 'wifi');
    )sql"));

    auto applied = db::run_pending_migrations(conn());
    ASSERT_TRUE(applied) << applied.error();
    const auto versions = versions_of(all);
    // Index 21 is the 22nd migration, so this range holds numbers 22 to 27. List order is good
    // enough here, since it differs from the applied order only near the start.
    EXPECT_EQ(*applied, std::vector<std::string>(versions.begin() + 21, versions.end()));

    EXPECT_EQ(dbtest::scalar(conn(), "SELECT name || '/' || sheet FROM projects WHERE id = 'p1'"), "Kept/{}");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT license_key FROM memory_subjects WHERE id = 'm1'"), "");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT mode FROM ase_assessments WHERE id = 'a1'"), "evaluate");
    // Every sheet made before the bundle migration has its one page.
    EXPECT_EQ(dbtest::column_texts(conn(),
                                   "SELECT id || '|' || answer_sheet_id || '|' || page_no || '|' || file_path || '|' || "
                                   "(created_at IS NOT NULL) FROM ase_sheet_pages ORDER BY id"),
              (std::vector<std::string>{"s1-p1|s1|1|answer_sheet_eval/a1/sheets/s1.jpg|1",
                                        "s2-p1|s2|1|answer_sheet_eval/a1/sheets/s2.png|1"}));
}

// A store made by an earlier install recorded its versions in a table of another name; the runner
// carries them over, so nothing that was applied runs again.
TEST_F(MigrationsTest, StoreOfAnEarlierInstallKeepsItsRecordedVersions) {
    ASSERT_TRUE(conn().execute_batch(
        "CREATE TABLE IF NOT EXISTS __diesel_schema_migrations (version VARCHAR(50) PRIMARY KEY NOT NULL, "
        "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)"));
    const auto list = db::embedded_migrations();
    const auto order = new_store_order();
    // Rebuilds the older store by hand, without the runner: each up script is executed directly
    // and its version written to the old table. Going by order[i] instead of list[i] matters at i
    // = 1 and i = 2, where the two differ. The lookup always finds an entry, because order is made
    // from the same list.
    for (std::size_t i = 0; i < 21; ++i) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const db::Migration& m) {
            return db::migration_version(m.name) == order[i];
        });
        ASSERT_TRUE(conn().execute_batch(found->up)) << found->name;
        // The fixed time marks these 21 rows, so a later check can tell carried-over records from
        // ones written by the new run.
        ASSERT_TRUE(conn().execute("INSERT INTO __diesel_schema_migrations (version, run_on) VALUES (?1, ?2)",
                                   {db::Value(order[i]), db::Value(std::string("2025-06-01 08:00:00"))}));
    }
    ASSERT_TRUE(conn().execute("INSERT INTO projects (id, name) VALUES ('p1', 'Kept')"));

    // Reading what was applied changes nothing yet.
    auto recorded = db::read_applied_migrations(conn());
    ASSERT_TRUE(recorded) << recorded.error();
    ASSERT_EQ(recorded->size(), 21u);
    EXPECT_EQ(recorded->front().version, order.front());
    EXPECT_EQ(recorded->front().run_on, "2025-06-01 08:00:00");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM sqlite_master WHERE name = 'schema_migrations'"), "0");

    auto applied = db::run_pending_migrations(conn());
    ASSERT_TRUE(applied) << applied.error();
    // Only the six unrecorded migrations run. If the old records were missed, the run would start
    // again from the first script.
    EXPECT_EQ(*applied, std::vector<std::string>(order.begin() + 21, order.end()));
    EXPECT_EQ(*db::applied_versions(conn()), order);
    // The original run_on values must survive the move; recording the versions again with the
    // current time would fail here.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM schema_migrations WHERE run_on = '2025-06-01 08:00:00'"),
              "21");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM sqlite_master WHERE name = '__diesel_schema_migrations'"),
              "0");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT name FROM projects"), "Kept");
    auto again = db::run_pending_migrations(conn());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
}

// Two processes opening one store at once: the other one applies the pending migrations between
// this run's reading of the recorded versions and its own transaction. This run then finds them
// recorded under its write lock and skips them instead of failing on "already exists".
TEST_F(MigrationsTest, MigrationsAnotherConnectionAppliedMeanwhileAreSkipped) {
    // Both scripts use a plain CREATE TABLE without IF NOT EXISTS, so running either one a second
    // time would fail. That makes a wrongly repeated migration visible.
    const std::vector<db::Migration> list = {
        {"2030-01-01-000000_one", "CREATE TABLE one (id TEXT);", ""},
        {"2030-01-02-000000_two", "CREATE TABLE two (id TEXT);", ""},
    };
    ASSERT_TRUE(db::run_pending_migrations(conn(), {}));  // the bookkeeping table exists from here on

    auto other = db::Connection::open(temp_ / "database.sqlite");
    ASSERT_TRUE(other) << other.error();
    // Carries the state into the trace callback, which is a C function pointer and so cannot
    // capture anything. SQLite keeps only the address, so this object must outlive the tracing.
    struct Race {
        db::Connection* other;
        const std::vector<db::Migration>* list;
        bool done = false;
        std::string result;
    } race{&*other, &list, false, {}};
    // Runs the other connection's migrations just before this connection's first transaction starts.
    sqlite3_trace_v2(
        conn().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) -> int {
            auto* r = static_cast<Race*>(context);
            const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            // The callback sees each statement this connection starts, but acts only on the first
            // BEGIN; done lets the later ones pass.
            if (!r->done && sql.starts_with("BEGIN")) {
                r->done = true;
                // The traced BEGIN has not taken effect yet, so this connection holds no lock and
                // the other one can commit both migrations. The trace is set on this connection
                // alone, so the nested run does not call back into it.
                auto ran = db::run_pending_migrations(*r->other, *r->list);
                // Holds the number of applied migrations as text, or the error message; it is
                // checked once the outer run has returned.
                r->result = ran ? std::to_string(ran->size()) : ran.error();
            }
            return 0;
        },
        &race);

    auto applied = db::run_pending_migrations(conn(), list);
    // Switches the trace off while race is still alive. The connection lives on until the fixture
    // is destroyed and would otherwise keep a pointer to a dead local.
    sqlite3_trace_v2(conn().handle(), 0, nullptr, nullptr);
    // Without a traced BEGIN the other connection never ran, and the checks below would say
    // nothing about the race.
    ASSERT_TRUE(race.done);
    EXPECT_EQ(race.result, "2");
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_TRUE(applied->empty());
    EXPECT_EQ(*db::applied_versions(conn()), (std::vector<std::string>{"20300101000000", "20300102000000"}));
}

TEST_F(MigrationsTest, FailingMigrationIsRolledBackAndReportedWithTheEarlierOnesKept) {
    // A copy, so that replacing one script leaves the embedded list intact for the resumed run
    // further down.
    std::vector<db::Migration> list(db::embedded_migrations().begin(), db::embedded_migrations().end());
    // Migration 18 creates its first table and then fails.
    list[17].up = "CREATE TABLE ase_assessments (id TEXT PRIMARY KEY); INSERT INTO missing_table VALUES (1);";

    auto failed = db::run_pending_migrations(conn(), list);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to run 20260701000000 with: no such table: missing_table");

    auto expected = new_store_order();
    // Index 17 is the 18th migration, so the 17 before it stay recorded: a failure undoes its own
    // migration, not the whole run.
    expected.resize(17);
    EXPECT_EQ(*db::applied_versions(conn()), expected);
    // SQLite rolls back table creation like any other change. A leftover table would get in the
    // way when the real script creates ase_assessments on the next run.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM sqlite_master WHERE name = 'ase_assessments'"), "0");

    // The next start applies 18 to 27.
    auto resumed = db::run_pending_migrations(conn());
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->size(), 10u);
    EXPECT_EQ(resumed->front(), "20260701000000");
}

TEST_F(MigrationsTest, TableWithoutItsRecordedVersionFailsTheFirstPlainCreate) {
    // Simulates a store whose schema and records disagree: the table exists, but no version is
    // recorded for it.
    ASSERT_TRUE(conn().execute_batch("CREATE TABLE local_exams (id TEXT)"));
    auto failed = db::run_pending_migrations(conn());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to run 20250315120000 with: table local_exams already exists");
    // local_exams belongs to the fifth migration, so the four before it were applied and remain
    // recorded.
    EXPECT_EQ(db::applied_versions(conn())->size(), 4u);
}

TEST_F(MigrationsTest, ReverseScriptsUndoEveryMigration) {
    auto applied = db::run_pending_migrations(conn());
    ASSERT_TRUE(applied);
    // Rows are present so that the reverse scripts are tried on filled tables; a script that loses
    // data while rebuilding chat_messages would pass on an empty one.
    ASSERT_TRUE(conn().execute_batch(R"sql(
        INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content, license_key)
            VALUES ('c1', 'g', 's', 'S', 'hello', 'k');
        INSERT INTO generated_images (id, url, license_key) VALUES ('i1', 'user/images/x.png', 'k');
    )sql"));

    const auto list = db::embedded_migrations();
    // Walks the applied versions from last to first, since a later migration may alter tables an
    // earlier one created. The down scripts are executed directly, so the bookkeeping table is not
    // updated along the way.
    for (auto version = applied->rbegin(); version != applied->rend(); ++version) {
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const db::Migration& m) { return db::migration_version(m.name) == *version; });
        ASSERT_NE(found, list.end());
        auto reverted = conn().execute_batch(found->down);
        ASSERT_TRUE(reverted) << found->name << ": " << reverted.error();
        // This is the twelfth migration, the one that added license_key to chat_messages. The
        // check has to happen right after its reversal, because scripts still to come remove the
        // table itself.
        if (found->name == kNames[11]) {
            // The rebuilt chat_messages keeps its rows, without the account key.
            EXPECT_EQ(dbtest::scalar(conn(), "SELECT message_content FROM chat_messages"), "hello");
            EXPECT_EQ(conn().table_columns("chat_messages")->size(), 9u);
        }
    }
    // After the first migration is reversed too, neither tables nor explicitly created indexes may
    // be left behind.
    EXPECT_TRUE(dbtest::user_tables(conn()).empty());
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "0");
}

}  // namespace
