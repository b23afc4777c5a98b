// AI usage accounting, OpenRouter keys, generated-image records, chat copies and the selected model
// on a migrated store: the summary each log keeps (counters, saturating tokens, models in order), a
// summary failure that leaves no log behind, local wall-clock times under a pinned time zone, the
// account-scoped key reads, the 30-day clean-up on an injected clock, and the JSON forms.
#include "db/rows_ai_usage.h"
#include "db/tables_ai_usage.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "kit/scoped_env.h"

namespace {

using dbtest::column_texts;
using dbtest::scalar;

db::SecretCodec wrapping_codec() {
    return db::SecretCodec{
        [](std::string_view clear) { return core::Result<std::string>("sealed(" + std::string(clear) + ")"); },
        [](std::string_view stored) {
            // Text without the prefix is handed back unchanged rather than refused, which is how a
            // row holding a clear key stays readable.
            if (!stored.starts_with("sealed(")) return core::Result<std::string>(std::string(stored));
            // One fixed stored value that cannot be opened, so a test can provoke a decoding error
            // by writing it straight into the table.
            if (stored == "sealed(broken)") return core::Result<std::string>(core::fail("cannot open"));
            return core::Result<std::string>(std::string(stored.substr(7, stored.size() - 8)));
        },
        [](std::string_view stored) { return stored.starts_with("sealed("); },
    };
}

const db::Timestamp kNoon = db::make_timestamp(2026, 6, 30, 12, 0, 0);

// Pins the local time zone for a scope; the zone in force before comes back afterwards.
class PinnedZone {
public:
    // The variable has to be set before tzset runs, because the C library takes over the zone from
    // TZ at that call.
    explicit PinnedZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~PinnedZone() {
        // The reset is explicit, which is why the member is an optional: a plain member would be
        // destroyed only after this body, so tzset would read the pinned zone once more and leave
        // it in force.
        env_.reset();
        tzset();
    }
    PinnedZone(const PinnedZone&) = delete;
    PinnedZone& operator=(const PinnedZone&) = delete;

private:
    std::optional<testkit::ScopedEnv> env_;
};

class AiUsageStoreTest : public dbtest::MigratedStoreTest {
protected:
    // Writes one log through the store at the fixed time kNoon and returns its id. A failure is
    // recorded without stopping the test and yields an empty id, so callers that care about the
    // outcome check the tables afterwards.
    std::string log(const char* email, std::optional<std::string> project, const char* type, const char* model,
                    std::optional<std::int32_t> tokens = std::nullopt, std::optional<float> cost = std::nullopt,
                    const char* license_key = "k") {
        db::AiUsageLogInput input;
        input.user_email = email;
        input.license_key = license_key;
        input.project_id = std::move(project);
        input.usage_type = type;
        input.model = model;
        input.provider = "openrouter";
        input.tokens_used = tokens;
        input.cost_estimate = cost;
        auto id = db::log_ai_usage(conn(), input, kNoon);
        EXPECT_TRUE(id) << id.error();
        return id ? *id : "";
    }

    // Joins the summary row of one user and project into a single text, in the order text, vision,
    // images, tokens, cost, models. In SQL, joining with a NULL gives NULL, so an expected text
    // also proves that none of these columns is NULL.
    std::string summary_of(const char* email, const char* project) {
        return scalar(conn(), std::string("SELECT text_generation_count || '|' || vision_count || '|' || "
                                          "image_generation_count || '|' || total_tokens || '|' || total_cost || '|' || "
                                          "models_used FROM ai_usage_summary WHERE user_email = '") +
                                  email + "' AND project_id = '" + project + "'");
    }

    db::SaveOpenRouterKeyInput key_input(const char* account, const char* key, const char* email = "a@x") {
        db::SaveOpenRouterKeyInput input;
        input.license_key = account;
        input.api_key = key;
        input.user_email = email;
        input.user_type = "student";
        input.limits = R"({"daily":5})";
        return input;
    }
};

TEST_F(AiUsageStoreTest, EachLogKeepsTheSummaryOfItsUserAndProject) {
    // A log without a project is stored but has no summary to count towards, hence one log row and
    // no summary row.
    log("a@x", std::nullopt, "vision", "m1");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_usage_logs"), "1");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_usage_summary"), "0");

    // These four logs share one summary. Tokens add up to 10 + 0 + 5 + 1 = 16, with the missing
    // count taken as zero, and m1 is listed once although it is used twice.
    log("a@x", "p1", "vision", "m1", 10, 0.1F);
    log("a@x", "p1", "vision", "m2", std::nullopt, 0.2F);
    log("a@x", "p1", "image_generation", "m1", 5);
    log("a@x", "p1", "translation", "m3", 1);  // no counter, but tokens, cost and model
    // The cost digits are those of 0.1F + 0.2F added in single precision; adding the two as
    // doubles would give 0.30000000447 instead.
    EXPECT_EQ(summary_of("a@x", "p1"), R"(0|2|1|16|0.300000011920929|["m1","m2","m3"])");

    log("b@x", "p1", "text_generation", "m1");
    // The licence key is not part of what identifies a summary. This log joins the existing row of
    // a@x and p1, and that row keeps the key "k" of its first log, so there are still two
    // summaries in all.
    log("a@x", "p1", "text_generation", "m1", 1, 0.0F, "another-key");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_usage_summary"), "2");
    EXPECT_EQ(summary_of("b@x", "p1"), R"(1|0|0|0|0.0|["m1"])");
    EXPECT_EQ(scalar(conn(), "SELECT license_key || '|' || first_usage || '|' || last_usage FROM ai_usage_summary "
                             "WHERE user_email = 'a@x'"),
              "k|2026-06-30 12:00:00|2026-06-30 12:00:00");

    // A models_used text that is not an array of texts starts over; the total saturates.
    exec(R"(UPDATE ai_usage_summary SET models_used = '{"m1":1}', total_tokens = 2147483000 WHERE user_email = 'b@x')");
    // 2147483000 + 1000000 would pass the 32-bit maximum, so the total stops at 2147483647. The
    // vision counter still goes up by one beside the earlier text generation.
    log("b@x", "p1", "vision", "m9", 1000000);
    EXPECT_EQ(summary_of("b@x", "p1"), R"(1|1|0|2147483647|0.0|["m9"])");
    // A single element that is not text discards the whole list, "a" included, instead of being
    // skipped.
    EXPECT_EQ(db::models_used_with(R"(["a",1])", "b"), R"(["b"])");
    // A model already in the list is not added again, and the order stays as it was.
    EXPECT_EQ(db::models_used_with(R"(["a","b"])", "b"), R"(["a","b"])");
    EXPECT_EQ(db::models_used_with("not json", "b"), R"(["b"])");
    // Brackets nested 100000 deep have to come back as an ordinary "start over" result; handling
    // them by unbounded recursion could exhaust the stack.
    EXPECT_EQ(db::models_used_with(std::string(100000, '[') + std::string(100000, ']'), "b"), R"(["b"])");
    // With no earlier text a new list is begun. The quote inside the name is escaped and the
    // accented letter is written as it is.
    EXPECT_EQ(db::models_used_with(std::nullopt, "é\"q"), R"(["é\"q"])");
}

TEST_F(AiUsageStoreTest, ASummaryFailureLeavesNoLogRowBehind) {
    // This creates the summary of p1, so a further log for p1 takes the update path while one for
    // p2 has to insert a new summary. The cases below choose their project accordingly.
    log("a@x", "p1", "vision", "m1");
    // One case for each step that can fail: inserting the summary, updating it, inserting the log,
    // and looking up the summary. The rename has to stay last, since the loop does not undo it.
    const struct {
        const char* trigger;
        const char* project;
        const char* error;
    } cases[] = {
        {"CREATE TRIGGER t BEFORE INSERT ON ai_usage_summary BEGIN SELECT RAISE(ABORT, 'injected'); END", "p2",
         "Failed to create summary: injected"},
        {"CREATE TRIGGER t BEFORE UPDATE ON ai_usage_summary BEGIN SELECT RAISE(ABORT, 'injected'); END", "p1",
         "Failed to update summary: injected"},
        {"CREATE TRIGGER t BEFORE INSERT ON ai_usage_logs BEGIN SELECT RAISE(ABORT, 'injected'); END", "p1",
         "Failed to log AI usage: injected"},
        {"ALTER TABLE ai_usage_summary RENAME TO moved", "p1", "Failed to query summary: no such table: ai_usage_summary"},
    };
    for (const auto& c : cases) {
        exec(c.trigger);
        db::AiUsageLogInput input{"a@x", "k", c.project, {}, "vision", "m1", "openrouter"};
        auto failed = db::log_ai_usage(conn(), input, kNoon);
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error(), c.error);
        // The count stays at the one row logged before the loop. In the summary cases a leftover
        // second row would mean that the log and its summary are not written as one unit.
        EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_usage_logs"), "1") << c.error;
        // Without this, the trigger would still be there in the next round, and creating another
        // one under the same name would fail. IF EXISTS covers the last case, which creates none.
        exec("DROP TRIGGER IF EXISTS t");
    }
    exec("ALTER TABLE moved RENAME TO ai_usage_summary");
    // The summary still shows just the first log, so none of the failed calls changed a counter or
    // the model list.
    EXPECT_EQ(summary_of("a@x", "p1"), R"(0|1|0|0|0.0|["m1"])");
}

TEST_F(AiUsageStoreTest, TimesAreTheLocalWallClock) {
    // In this POSIX notation the sign is reversed: the offset is what must be added to local time
    // to get UTC, so minus means east of Greenwich.
    const PinnedZone zone("IST-5:30");  // UTC+05:30, written without the zone database
    const auto before = db::utc_now();
    db::AiUsageLogInput input{"a@x", "k", "p1", {}, "vision", "m1", "openrouter"};
    // No time is passed here, so the store reads the clock itself; that default is what this test
    // is about.
    ASSERT_TRUE(db::log_ai_usage(conn(), input));
    const auto stored = db::parse_timestamp(scalar(conn(), "SELECT created_at FROM ai_usage_logs"));
    ASSERT_TRUE(stored);
    const auto offset = stored->time - before.time;
    // 5 hours 30 minutes are 330 minutes. The stored wall-clock time is compared with UTC taken
    // just before the call, and the upper bound leaves a minute for the call to run.
    EXPECT_GE(offset, std::chrono::minutes(330));
    EXPECT_LT(offset, std::chrono::minutes(331));
    // The log and both times of the new summary must carry the same text, which holds when the
    // clock is read once per call and the value is shared.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_usage_summary WHERE first_usage = created_at AND "
                             "created_at = (SELECT created_at FROM ai_usage_logs)"),
              "1");
}

TEST_F(AiUsageStoreTest, LogListsFilterOnProjectAndOptionallyOnEmail) {
    // The rows differ in just what the filters look at: l2 has another e-mail, l4 another key and
    // a NULL project, and l5 an empty project and e-mail.
    exec("INSERT INTO ai_usage_logs (id, user_email, license_key, project_id, usage_type, model, provider, cost_estimate, "
         "created_at) VALUES "
         "('l1', 'a@x', 'k', 'p1', 'vision', 'm', 'o', 0.1, '2026-01-01 10:00:01'),"
         "('l2', 'b@x', 'k', 'p1', 'vision', 'm', 'o', NULL, '2026-01-01 10:00:02'),"
         "('l3', 'a@x', 'k', 'p1', 'vision', 'm', 'o', NULL, '2026-01-01 10:00:03'),"
         "('l4', 'a@x', 'k2', NULL, 'vision', 'm', 'o', NULL, '2026-01-01 10:00:04'),"
         "('l5', '', 'k', '', 'vision', 'm', 'o', NULL, '2026-01-01 10:00:05')");
    const auto ids = [](const core::Result<std::vector<db::AiUsageLog>>& rows) {
        std::string out;
        for (const auto& row : *rows) out += row.id.value_or("?") + " ";
        return out;
    };
    // An empty e-mail means no e-mail filter, while an empty project is matched literally and
    // finds l5 but not the NULL of l4. A limit of 0 gives nothing, and a missing or negative limit
    // gives everything. E-mails are compared case-sensitively, and the newest log comes first.
    const struct {
        const char* project;
        const char* email;
        std::optional<std::int64_t> limit;
        const char* expected;
    } cases[] = {
        {"p1", "", std::nullopt, "l3 l2 l1 "}, {"p1", "a@x", std::nullopt, "l3 l1 "}, {"p1", "", 2, "l3 l2 "},
        {"p1", "", 0, ""},                     {"p1", "", -1, "l3 l2 l1 "},            {"p1", "A@X", std::nullopt, ""},
        {"", "", std::nullopt, "l5 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(db::load_ai_usage_logs(conn(), c.project, c.email, c.limit)), c.expected) << c.project << c.email;
    }
    // Unlike the list above, the report treats an empty e-mail as a value to match, so it finds
    // nothing instead of the logs of all users in the project.
    EXPECT_EQ(db::load_report_ai_usage_logs(conn(), "p1", "")->size(), 0u);
    EXPECT_EQ(db::load_report_ai_usage_logs(conn(), "p1", "a@x")->size(), 2u);
    // The account read goes by licence key across all projects, so just l4, logged under k2, is
    // missing.
    EXPECT_EQ(ids(db::load_account_ai_usage_logs(conn(), "k")), "l5 l3 l2 l1 ");

    // Absent values appear as null rather than being left out, and the time is written with a T
    // between date and time although the column holds a space.
    const core::Json json = db::load_ai_usage_logs(conn(), "p1", "a@x", 1)->at(0);
    EXPECT_EQ(json.dump(), R"({"id":"l3","user_email":"a@x","license_key":"k","project_id":"p1","project_name":null,)"
                           R"("usage_type":"vision","model":"m","provider":"o","prompt":null,"response_length":null,)"
                           R"("tokens_used":null,"cost_estimate":null,"success":true,"error_message":null,)"
                           R"("metadata":null,"created_at":"2026-01-01T10:00:03"})");

    // The result counts the deleted logs, here l1 and l3. The other user's log in the same project
    // stays.
    EXPECT_EQ(db::clear_project_ai_usage(conn(), "p1", "a@x").value(), 2);
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM ai_usage_logs ORDER BY id"), (std::vector<std::string>{"l2", "l4", "l5"}));
    dbtest::fail_writes_of(conn(), "ai_usage_logs", "DELETE");
    EXPECT_EQ(db::clear_project_ai_usage(conn(), "p1", "b@x").error(), "Failed to delete logs: injected");
    exec("DROP TRIGGER inject_DELETE_ai_usage_logs");
    // SQLite triggers fire once per affected row. The logs above were inserted by plain SQL and so
    // have no summary; without this row the delete would touch nothing and the injected error
    // would not appear.
    exec("INSERT INTO ai_usage_summary (id, user_email, license_key, project_id) VALUES ('s', 'b@x', 'k', 'p1')");
    dbtest::fail_writes_of(conn(), "ai_usage_summary", "DELETE");
    EXPECT_EQ(db::clear_project_ai_usage(conn(), "p1", "b@x").error(), "Failed to delete summary: injected");
    exec("DROP TABLE ai_usage_logs");
    EXPECT_EQ(db::load_ai_usage_logs(conn(), "p1", "", {}).error(), "Failed to get logs: no such table: ai_usage_logs");
}

TEST_F(AiUsageStoreTest, ReportLogsComeInTheOrderTheyWereLoggedWhateverTheirTimesAndIndexes) {
    // The local clock stepped back between the second and the third log; an index that sorts by
    // time must not reorder what a report calls first and last.
    exec("CREATE INDEX by_project_user_time ON ai_usage_logs (project_id, user_email, created_at)");
    exec("INSERT INTO ai_usage_logs (id, user_email, license_key, project_id, usage_type, model, provider, "
         "created_at) VALUES "
         "('r1', 'a@x', 'k', 'p1', 'vision', 'm', 'o', '2026-03-29 02:30:00'),"
         "('r2', 'a@x', 'k', 'p1', 'vision', 'm', 'o', '2026-03-29 02:59:00'),"
         "('r3', 'a@x', 'k', 'p1', 'vision', 'm', 'o', '2026-03-29 02:10:00')");
    const auto rows = db::load_report_ai_usage_logs(conn(), "p1", "a@x");
    ASSERT_TRUE(rows) << rows.error();
    std::string ids;
    for (const auto& row : *rows) ids += row.id.value_or("?") + " ";
    EXPECT_EQ(ids, "r1 r2 r3 ");
}

TEST_F(AiUsageStoreTest, SavingAKeyUpdatesTheAccountsRowInPlaceAndKeepsItSealed) {
    auto id = db::save_openrouter_key(conn(), key_input("acct", "sk-or-1"), wrapping_codec(), kNoon);
    ASSERT_TRUE(id) << id.error();
    // A first save returns the new row's id, 36 characters long; saving over an existing row
    // returns the word "updated" instead.
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(scalar(conn(), "SELECT api_key || '|' || provisioned_at || '|' || is_active || '|' || quote(expires_at) "
                             "FROM openrouter_keys"),
              "sealed(sk-or-1)|2026-06-30 12:00:00|1|NULL");

    // Deleting a key only switches the row off. The save below finds that row again, keeps its id
    // and makes it active.
    ASSERT_TRUE(db::delete_openrouter_key(conn(), "acct"));
    const db::Timestamp later = db::make_timestamp(2026, 7, 2, 9, 0, 0);
    auto input = key_input("acct", "sk-or-2", "new@x");
    // Values missing from the new input overwrite the old ones with NULL; they are not carried
    // over from the first save.
    input.user_type.reset();
    input.limits.reset();
    EXPECT_EQ(*db::save_openrouter_key(conn(), input, wrapping_codec(), later), "updated");
    // The time of the first save stays in provisioned_at, while updated_at and last_used move to
    // the second. The nullable columns go through quote, because a bare NULL would turn the whole
    // joined text into NULL.
    EXPECT_EQ(scalar(conn(), "SELECT id || '|' || api_key || '|' || user_email || '|' || quote(user_type) || quote(limits) || "
                             "'|' || provisioned_at || '|' || updated_at || '|' || last_used || '|' || is_active FROM openrouter_keys"),
              *id + "|sealed(sk-or-2)|new@x|NULLNULL|2026-06-30 12:00:00|2026-07-02 09:00:00|2026-07-02 09:00:00|1");

    dbtest::fail_writes_of(conn(), "openrouter_keys", "UPDATE");
    EXPECT_EQ(db::save_openrouter_key(conn(), input, wrapping_codec(), later).error(), "Failed to update OpenRouter key: injected");
    dbtest::fail_inserts_from(conn(), "openrouter_keys", 0);
    // Account "b" has no row yet, so this save takes the insert path and reports a different error
    // from the update above.
    EXPECT_EQ(db::save_openrouter_key(conn(), key_input("b", "k"), wrapping_codec(), later).error(),
              "Failed to save OpenRouter key: injected");

    // The UNIQUE index and the two named ones; the e-mail index name belongs to the older table.
    EXPECT_EQ(column_texts(conn(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'openrouter_keys' "
                                   "AND name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{"idx_openrouter_keys_active", "idx_openrouter_keys_license"}));
    // Index names are unique within an SQLite schema, so while the older table holds this name the
    // new table cannot have an index under it.
    EXPECT_EQ(scalar(conn(), "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_openrouter_keys_email'"), "openrouter_api_keys");
}

TEST_F(AiUsageStoreTest, KeyReadsAnswerOnlyTheCurrentAccountsActiveKeys) {
    const auto codec = wrapping_codec();
    // Two accounts share one e-mail on purpose: the reads have to tell them apart by account, not
    // by address.
    ASSERT_TRUE(db::save_openrouter_key(conn(), key_input("acct", "sk-1", "a@x"), codec, kNoon));
    ASSERT_TRUE(db::save_openrouter_key(conn(), key_input("other", "sk-2", "a@x"), codec, kNoon));
    exec("INSERT INTO openrouter_keys (id, license_key, api_key, user_email) VALUES ('legacy', 'old', 'clear-key', 'a@x')");

    // The first text is the account asked for, the second the account currently signed in; a key
    // is returned when they agree. A successful read also stamps last_used with the given time, in
    // the returned value and in the row.
    auto key = db::get_openrouter_key(conn(), "acct", "acct", codec, db::make_timestamp(2026, 7, 1, 8, 0, 0));
    ASSERT_TRUE(key && *key) << (key ? "" : key.error());
    EXPECT_EQ((*key)->api_key, "sk-1");
    EXPECT_EQ(db::to_store_text((*key)->last_used), "2026-07-01 08:00:00");
    EXPECT_EQ(scalar(conn(), "SELECT last_used FROM openrouter_keys WHERE license_key = 'acct'"), "2026-07-01 08:00:00");
    // A mismatch, a missing current account and two empty texts each give an empty result, not an
    // error. Two empty accounts being equal is not enough to match.
    EXPECT_FALSE(db::get_openrouter_key(conn(), "other", "acct", codec)->has_value());
    EXPECT_FALSE(db::get_openrouter_key(conn(), "acct", std::nullopt, codec)->has_value());
    EXPECT_FALSE(db::get_openrouter_key(conn(), "", "", codec)->has_value());
    EXPECT_EQ(db::get_openrouter_key(conn(), "old", "old", codec)->value().api_key, "clear-key");  // legacy, read as it is

    EXPECT_EQ(db::get_openrouter_key_by_email(conn(), "a@x", "other", codec)->value().api_key, "sk-2");
    EXPECT_FALSE(db::get_openrouter_key_by_email(conn(), "a@x", std::nullopt, codec)->has_value());
    // Still the time of the save: neither the refused read nor the read by e-mail has stamped this
    // row.
    EXPECT_EQ(scalar(conn(), "SELECT last_used FROM openrouter_keys WHERE license_key = 'other'"), "2026-06-30 12:00:00");
    EXPECT_EQ(db::list_openrouter_keys(conn(), "acct", codec)->size(), 1u);
    EXPECT_TRUE(db::list_openrouter_keys(conn(), std::nullopt, codec)->empty());

    ASSERT_TRUE(db::delete_openrouter_key(conn(), "acct"));
    EXPECT_FALSE(db::get_openrouter_key(conn(), "acct", "acct", codec)->has_value());
    EXPECT_TRUE(db::list_openrouter_keys(conn(), "acct", codec)->empty());
    // The raw row read ignores the active flag, so it still finds what the key reads no longer
    // return.
    EXPECT_TRUE(db::load_openrouter_key_row(conn(), "acct")->has_value());

    exec("UPDATE openrouter_keys SET api_key = 'sealed(broken)' WHERE license_key = 'other'");
    // A key that cannot be opened fails the whole call with a message; it is neither skipped nor
    // returned in its sealed form.
    EXPECT_EQ(db::list_openrouter_keys(conn(), "other", codec).error(), "Failed to list OpenRouter keys: cannot open");
    EXPECT_EQ(db::get_openrouter_key(conn(), "other", "other", codec).error(), "Failed to get OpenRouter key: cannot open");

    const core::Json json = db::get_openrouter_key(conn(), "old", "old", codec, kNoon)->value();
    EXPECT_TRUE(json.dump().starts_with(
        R"({"id":"legacy","license_key":"old","api_key":"clear-key","user_email":"a@x","user_type":null,"limits":null,)"))
        << json.dump();
}

TEST_F(AiUsageStoreTest, CleanupRemovesOnlyInactiveKeysLastSavedOverThirtyDaysAgo) {
    const auto codec = wrapping_codec();
    const db::Timestamp now = db::make_timestamp(2026, 6, 30, 12, 0, 0);
    // With now at 30 June 12:00, the limit falls on 31 May 12:00. The row saved exactly then
    // stays, the one saved a day earlier goes, and an active row stays however old it is.
    const struct {
        const char* account;
        const char* saved;
        bool deactivate;
    } rows[] = {
        {"active-old", "2025-01-01 00:00:00", false},
        {"inactive-31-days", "2026-05-30 12:00:00", true},
        {"inactive-29-days", "2026-06-01 12:00:00", true},
        {"inactive-exactly-30", "2026-05-31 12:00:00", true},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(db::save_openrouter_key(conn(), key_input(r.account, "k"), codec, *db::parse_timestamp(r.saved)));
        if (r.deactivate) {
            // Switching the key off takes no time argument, and the age still counts from the save
            // above.
            ASSERT_TRUE(db::delete_openrouter_key(conn(), r.account));
        }
    }
    EXPECT_EQ(*db::cleanup_openrouter_keys(conn(), now), 1);
    EXPECT_EQ(column_texts(conn(), "SELECT license_key FROM openrouter_keys ORDER BY license_key"),
              (std::vector<std::string>{"active-old", "inactive-29-days", "inactive-exactly-30"}));

    // A later save makes a new row with a new id.
    auto again = db::save_openrouter_key(conn(), key_input("inactive-31-days", "k"), codec, now);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, "updated");
    // Cleanup has nothing left to remove at this point, so an old row is made inactive; otherwise
    // the failing delete would not be reached.
    exec("UPDATE openrouter_keys SET is_active = 0 WHERE license_key = 'active-old'");
    dbtest::fail_writes_of(conn(), "openrouter_keys", "DELETE");
    EXPECT_EQ(db::cleanup_openrouter_keys(conn(), now).error(), "Failed to cleanup OpenRouter keys: injected");
}

TEST_F(AiUsageStoreTest, ImageRecordsCarryTheirAccountAndAreReadBackNewestIdFirst) {
    // The stored licence key has spaces and quotes around it, and the image record below must
    // carry the bare K1.
    exec(R"(INSERT INTO system (id, license_key) VALUES ('s', ' "K1" '))");
    auto saved = db::save_ai_generated_image(conn(), "https://img/1.png", "a cat");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->license_key, "K1");
    // Here the account is passed in rather than read from the system table, and the URL is built
    // from the fixed folder and the file name.
    auto file = db::record_saved_image_file(conn(), "b.png", "a dog", "acct");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->url, "user/images/b.png");
    EXPECT_EQ(scalar(conn(), "SELECT quote(model) FROM generated_images WHERE url = 'user/images/b.png'"), "NULL");
    // "zzz" sorts after the generated ids and "000" before them, so the order by id is
    // predictable. With a limit of 2, zzz must come first, and its NULL URL must come back as
    // absent.
    exec("INSERT INTO generated_images (id, url) VALUES ('zzz', NULL), ('000', 'x')");
    exec("UPDATE generated_images SET license_key = 'acct' WHERE id IN ('zzz', '000')");

    EXPECT_EQ(db::list_generated_images(conn())->size(), 4u);
    auto recent = db::load_recent_generated_images(conn(), "acct", 2);
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ(recent->at(0).id, "zzz");
    EXPECT_FALSE(recent->at(0).url);
    EXPECT_TRUE(db::load_recent_generated_images(conn(), "current_user", 10)->empty());
    EXPECT_EQ(db::load_generated_image_urls(conn())->size(), 4u);
    EXPECT_EQ(db::load_generated_image_accounts(conn())->at(0).license_key, "K1");

    EXPECT_EQ(*db::delete_generated_images(conn(), {}), 0);
    // The result counts rows actually removed, so the unknown id adds nothing and causes no error.
    EXPECT_EQ(*db::delete_generated_images(conn(), {"zzz", "000", "nope"}), 2);
    EXPECT_EQ(*db::delete_generated_image(conn(), *saved->id), 1);

    // More ids than SQLite binds in one statement.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
         "INSERT INTO generated_images (id, license_key) SELECT 'bulk-' || i, 'old' FROM n");
    std::vector<std::string> bulk;
    // One id more than there are rows: the total of 40000 has to be summed over several
    // statements, and the last id matches nothing.
    for (int i = 1; i <= 40001; ++i) bulk.push_back("bulk-" + std::to_string(i));
    EXPECT_EQ(*db::delete_generated_images(conn(), bulk), 40000);
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM generated_images WHERE license_key = 'old'"), "0");
    const core::Json json = *file;
    EXPECT_EQ(json.dump(), R"({"id":")" + *file->id + R"(","url":"user/images/b.png","prompt":"a dog","license_key":"acct"})");

    // Names that are empty, refer to a directory, contain either kind of slash or hold a NUL byte
    // are refused. The last one is given its length of 3, since otherwise the text would end at
    // the NUL and become the valid name "a".
    const std::vector<std::string> bad_names{"", ".", "..", "../db/database.sqlite", "a/b.png", "a\\b.png",
                                             std::string("a\0b", 3)};
    for (const auto& name : bad_names) {
        EXPECT_EQ(db::record_saved_image_file(conn(), name, "p", "acct").error(),
                  "Failed to insert into generated_images table: invalid file name")
            << name;
    }
    dbtest::fail_inserts_from(conn(), "generated_images", 0);
    EXPECT_EQ(db::record_saved_image_file(conn(), "c.png", "p", "acct").error(),
              "Failed to insert into generated_images table: injected");
}

TEST_F(AiUsageStoreTest, ChatCopiesAreAddedPerSaveAllOrNothing) {
    const std::vector<db::ChatCopyMessage> conversation{
        {"1", "system", "be brief", "m"}, {"2", "user", "hi", "m"}, {"3", "assistant", "hello", std::nullopt}};
    ASSERT_TRUE(db::save_chat_copies(conn(), conversation));
    ASSERT_TRUE(db::save_chat_copies(conn(), conversation));
    // Saving the same conversation twice adds a second set of rows, and GROUP BY folds them for
    // the check. User text goes to question and assistant text to answer; a system message fills
    // neither.
    EXPECT_EQ(column_texts(conn(), "SELECT id || quote(question) || quote(answer) FROM llm_chat GROUP BY id ORDER BY id"),
              (std::vector<std::string>{"1NULLNULL", "2'hi'NULL", "3NULL'hello'"}));
    EXPECT_EQ(db::list_llm_chats(conn())->size(), 6u);
    // Two saves of three messages make 6 rows, but the assistant's message has no model, so just 2
    // × 2 = 4 models are listed.
    EXPECT_EQ(db::load_llm_chat_models(conn())->size(), 4u);

    dbtest::fail_inserts_from(conn(), "llm_chat", 7);
    EXPECT_EQ(db::save_chat_copies(conn(), conversation).error(), "injected");
    // The count is back at the 6 rows of the two earlier saves, so no part of the failed third one
    // remains.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM llm_chat"), "6");
}

TEST_F(AiUsageStoreTest, SelectingAModelAgainRefreshesItsRowAndTheLastAccountOwnsIt) {
    ASSERT_TRUE(db::save_selected_ai_model(conn(), {"gpt", "GPT", "openrouter", 1, 128000, 100}, "a"));
    ASSERT_TRUE(db::save_selected_ai_model(conn(), {"claude", "Claude", "openrouter", 0, std::nullopt, 200}, "a"));
    EXPECT_EQ(db::load_selected_ai_model(conn(), "a")->value().model_id, "claude");

    // The model id alone identifies the row. This save replaces every other value, drops the
    // context length to NULL and hands the row from account a to b, so there are still two rows.
    ASSERT_TRUE(db::save_selected_ai_model(conn(), {"gpt", "GPT-2", "groq", 0, std::nullopt, 300}, "b"));
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM selected_ai_model"), "2");
    EXPECT_EQ(scalar(conn(), "SELECT model_name || provider || supports_vision || quote(context_length) || selected_at || "
                             "license_key FROM selected_ai_model WHERE model_id = 'gpt'"),
              "GPT-2groq0NULL300b");
    EXPECT_EQ(db::load_selected_ai_model(conn(), "b")->value().model_name, "GPT-2");
    EXPECT_EQ(db::load_selected_ai_model(conn(), "a")->value().model_id, "claude");  // a's gpt row moved to b
    EXPECT_FALSE(db::load_selected_ai_model(conn(), "c")->has_value());
    const core::Json json = db::load_selected_ai_model(conn(), "b")->value();
    // The owning licence key is left out of the JSON, and supports_vision stays a number rather
    // than becoming true or false.
    EXPECT_EQ(json.dump(), R"({"model_id":"gpt","model_name":"GPT-2","provider":"groq","supports_vision":0,)"
                           R"("context_length":null,"selected_at":300})");
}

}  // namespace
