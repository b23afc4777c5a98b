// The AI usage commands as a page calls them, on a real migrated store: logging (both record
// forms, single-precision costs, argument errors), listing with limits, clearing, the usage report
// over seeded rows, the exam copy of it, and the store failures each command reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/json.h"
#include "handlers/content_test_support.h"

namespace {

using handlers_test::ContentTest;

// Builds every request and seed row these tests share. The inherited helpers split the work: call
// and rejection go through the commands, while exec, text_of and count_of look at the tables
// directly, so a test can check what was stored as well as what was answered. GoogleTest builds a
// new fixture object for each test.
class AiUsageTest : public ContentTest {
protected:
    // Gives the smallest object record the tests log successfully. Tokens, cost and metadata are
    // left out so that a test adds just the ones it checks, and the default project lets most
    // calls name nothing but the model.
    core::Json log_input(const std::string& model, std::optional<std::string> project = "p1") {
        core::Json input{{"user_email", "a@x"}, {"license_key", "K-1"},     {"usage_type", "text_generation"},
                         {"model", model},      {"provider", "openrouter"}, {"success", true}};
        // With nullopt the key is absent, not null, which is how a record without a project is
        // sent.
        if (project) input["project_id"] = *project;
        return input;
    }
    // Returns the id that the command answers. An answer that is not a JSON string makes get
    // throw, so a test cannot go on with a wrong id.
    std::string log(core::Json input) { return call("log_ai_usage", {{"input", std::move(input)}}).get<std::string>(); }

    // Logs of p1 (a@x: r1 r3 r5, b@x: r2, '' : r4) whose created_at runs against their order.
    void seed_logs() {
        // Plain SQL fixes the ids and times, which the command would choose itself. The rows carry
        // the edge cases: r5 holds the largest int32, r1 has a fraction of a second, r3 writes
        // 'Vision' with a capital and has no tokens, and r4 has neither a cost nor an e-mail.
        exec(
            "INSERT INTO ai_usage_logs (id, user_email, license_key, project_id, project_name, usage_type, model, "
            "provider, prompt, response_length, tokens_used, cost_estimate, success, error_message, created_at) VALUES "
            "('r1', 'a@x', 'K-1', 'p1', 'Essay', 'text_generation', 'gpt', 'openai', 'hi', 10, 100, 0.1, 1, NULL, "
            "'2026-05-02 09:00:00.25'),"
            "('r2', 'b@x', 'K-2', 'p1', 'Essay', 'vision', 'gpt', 'openai', NULL, NULL, 7, NULL, 1, NULL, "
            "'2026-05-02 09:30:00'),"
            "('r3', 'a@x', 'K-1', 'p1', 'Renamed', 'Vision', 'gpt', 'openrouter', NULL, NULL, NULL, 0.25, 0, 'boom', "
            "'2026-05-02 08:00:00'),"
            "('r4', '', 'K-1', 'p1', NULL, 'audio', 'whisper', 'openai', NULL, NULL, 5, NULL, 1, NULL, "
            "'2026-05-02 07:00:00'),"
            "('r5', 'a@x', 'K-1', 'p1', 'Essay', 'image_generation', 'flux', 'fal', NULL, NULL, 2147483647, 0.1, 1, "
            "NULL, '2026-05-02 10:00:00')");
    }
};

// Follows one object record and one array record through the log table, the list answer and the
// summary row. Both carry the cost 0.1, so the narrowing to single precision can be seen in the
// list and in the sum.
TEST_F(AiUsageTest, LogsBothRecordFormsAndAnswersTheStoredRowsWithWidenedCosts) {
    core::Json object_form = log_input("gpt");
    object_form["cost_estimate"] = 0.1;
    object_form["tokens_used"] = 12;
    // The metadata is a string that happens to hold JSON. It must come back as the same text, not
    // as a parsed object.
    object_form["metadata"] = R"({"k":1})";
    const std::string id = log(object_form);
    // A hyphenated UUID has 36 characters. Index 14 follows the groups of 8 and 4 with their two
    // hyphens, and holds the version digit, here 4.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Array records are read by position, so the 14 values must keep the order of the columns from
    // user_email to metadata: 42 is the response length, the null after it the tokens, and 0.1 the
    // cost.
    const core::Json array_form = core::Json::array(
        {"a@x", "K-1", "p1", "Essay", "vision", "claude", "anthropic", "look", 42, nullptr, 0.1, false, "no", nullptr});
    log(array_form);
    log(log_input("gpt", std::nullopt));  // no project: stored, but never listed nor summed

    const core::Json rows = call("get_ai_usage_logs", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}});
    ASSERT_EQ(rows.size(), 2u);
    // The two rows are logged moments apart, so the test picks the object record by its id and
    // does not rely on which comes first.
    const core::Json& first = rows[1]["id"] == id ? rows[1] : rows[0];
    // 0.1 has no exact float. Stored in single precision and widened again it reads
    // 0.10000000149011612, and the answer must show those digits, not a rounded 0.1.
    EXPECT_EQ(first["cost_estimate"].dump(), "0.10000000149011612");
    EXPECT_EQ(first["metadata"], R"({"k":1})");
    // Index 10 is the character right after the ten of YYYY-MM-DD.
    EXPECT_EQ(first["created_at"].get<std::string>()[10], 'T');
    std::string keys;
    // Joining the keys also checks their order, which comparing two JSON objects by value need not
    // do.
    for (const auto& [key, value] : first.items()) keys += key + " ";
    EXPECT_EQ(keys,
              "id user_email license_key project_id project_name usage_type model provider prompt "
              "response_length tokens_used cost_estimate success error_message metadata created_at ");
    EXPECT_EQ(count_of("ai_usage_logs"), 3);
    // The array record failed (success is false) and still counts as a vision use with its cost.
    // Its null tokens add nothing, so the total stays 12. Twice the widened 0.1 is
    // 0.2000000029802322, which SQLite prints with 15 significant digits.
    EXPECT_EQ(text_of("SELECT text_generation_count || ' ' || vision_count || ' ' || total_tokens || ' ' || "
                      "total_cost || ' ' || models_used FROM ai_usage_summary"),
              R"(1 1 12 0.200000002980232 ["gpt","claude"])");
}

// Each case breaks the record in one way: a field missing, an array too short, a number sent as
// text, and a value that is no record at all. The texts are compared whole because the page
// receives them as they are.
TEST_F(AiUsageTest, RefusesALogRecordItCannotReadWithTheReadersText) {
    const std::string prefix = "invalid args `input` for command `log_ai_usage`: ";
    core::Json no_model = log_input("gpt");
    no_model.erase("model");
    core::Json text_tokens = log_input("gpt");
    // The text "12" is not converted to a number, although it looks like one.
    text_tokens["tokens_used"] = "12";
    const struct {
        core::Json input;
        std::string detail;
    } cases[] = {
        {no_model, "missing field `model`"},
        {core::Json::array({"a@x", "K-1"}), "invalid length 2, expected struct AIUsageLogInput with 14 elements"},
        {text_tokens, R"(invalid type: string "12", expected int32)"},
        {"text", R"(invalid type: string "text", expected struct AIUsageLogInput)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection("log_ai_usage", {{"input", c.input}}), prefix + c.detail);
    // Reading the record fails before anything is written, so no refused case leaves a row.
    EXPECT_EQ(count_of("ai_usage_logs"), 0);
}

TEST_F(AiUsageTest, ListsNewestFirstWithinTheLimitAndOfEveryUserForAnEmptyEmail) {
    seed_logs();
    // By created_at the rows run r5 (10:00), r2 (09:30), r1 (09:00), r3 (08:00), r4 (07:00). A
    // null limit acts like a missing one, 0 lists nothing and -1 sets no bound. The e-mail is
    // compared with its case, so A@X finds nothing.
    const struct {
        const char* email;
        std::optional<core::Json> limit;  // none: the key is left out
        const char* ids;
    } cases[] = {
        {"a@x", std::nullopt, "r5 r1 r3 "},
        {"a@x", core::Json(nullptr), "r5 r1 r3 "},
        {"a@x", 2, "r5 r1 "},
        {"a@x", 0, ""},
        {"a@x", -1, "r5 r1 r3 "},
        {"", std::nullopt, "r5 r2 r1 r3 r4 "},
        {"A@X", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        core::Json args{{"projectIdParam", "p1"}, {"userEmailParam", c.email}};
        // An optional holding a JSON null is still set, so null is sent as a value while nullopt
        // leaves the key out.
        if (c.limit) args["limit"] = *c.limit;
        std::string ids;
        for (const core::Json& row : call("get_ai_usage_logs", args)) ids += row["id"].get<std::string>() + " ";
        EXPECT_EQ(ids, c.ids) << args.dump();
    }
}

TEST_F(AiUsageTest, ClearingAnswersTheLogsDeletedAndTakesTheSummaryWithThem) {
    log(log_input("gpt"));
    log(log_input("gpt"));
    log(log_input("gpt", "p2"));
    // The answer counts deleted logs alone; the summary row that goes with them is not added to
    // the 2.
    EXPECT_EQ(call("clear_project_ai_usage", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}}), 2);
    // Clearing a pair that has nothing left is no error and answers 0.
    EXPECT_EQ(call("clear_project_ai_usage", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}}), 0);
    // Here an empty e-mail matches logs without an e-mail, unlike in the listing, where it means
    // every user. The p2 log belongs to a@x, so it stays.
    EXPECT_EQ(call("clear_project_ai_usage", {{"projectIdParam", "p2"}, {"userEmailParam", ""}}), 0);
    EXPECT_EQ(text_of("SELECT group_concat(project_id) FROM ai_usage_summary"), "p2");
    EXPECT_EQ(count_of("ai_usage_logs"), 1);
}

TEST_F(AiUsageTest, ReportsTheUsageOfAUserAndProjectOverItsLogsInTheOrderLogged) {
    seed_logs();
    // Covers r1, r3 and r5. 'Vision' with a capital misses the vision counter but is in the 3
    // interactions. Tokens of 100 + 2147483647 stop at the int32 maximum. The costs 0.1 + 0.25 +
    // 0.1 are added in single precision. first_usage is r1's time, without its fraction, although
    // r3 is earlier by the clock, because the order logged decides.
    EXPECT_EQ(
        call("get_ai_usage_report", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}}).dump(),
        R"({"project_id":"p1","project_name":"Essay","user_email":"a@x","license_key":"K-1",)"
        R"("text_generation_count":1,"vision_count":0,"image_generation_count":1,"total_interactions":3,)"
        R"("total_tokens":2147483647,"total_cost":0.44999998807907104,"models_used":["gpt","flux"],)"
        R"("usage_breakdown":[)"
        R"({"usage_type":"text_generation","model":"gpt","provider":"openai","count":1,"total_tokens":100,)"
        R"("total_cost":0.10000000149011612},)"
        R"({"usage_type":"Vision","model":"gpt","provider":"openrouter","count":1,"total_tokens":0,"total_cost":0.25},)"
        R"({"usage_type":"image_generation","model":"flux","provider":"fal","count":1,)"
        R"("total_tokens":2147483647,"total_cost":0.10000000149011612}],)"
        R"("first_usage":"2026-05-02 09:00:00","last_usage":"2026-05-02 10:00:00"})");
    // A pair without logs gets a full report of zeros, empty lists and nulls, not an error. The
    // licence key is then empty text while the project name is null.
    EXPECT_EQ(call("get_ai_usage_report", {{"projectIdParam", "p9"}, {"userEmailParam", "a@x"}}).dump(),
              R"({"project_id":"p9","project_name":null,"user_email":"a@x","license_key":"",)"
              R"("text_generation_count":0,"vision_count":0,"image_generation_count":0,"total_interactions":0,)"
              R"("total_tokens":0,"total_cost":0.0,"models_used":[],"usage_breakdown":[],)"
              R"("first_usage":null,"last_usage":null})");
}

TEST_F(AiUsageTest, SavesAnExamCopyOfTheReportWithItsLogsAndSummaryAndHandsItBack) {
    seed_logs();
    const core::Json args{
        {"examIdParam", "e1"}, {"projectIdParam", "p1"}, {"userEmailParam", "a@x"}, {"licenseKeyParam", "K-1"}};
    const std::string id = call("save_exam_ai_usage_report", args).get<std::string>();
    // Saving the same arguments again makes a second report with its own id; it does not replace
    // the first.
    EXPECT_NE(call("save_exam_ai_usage_report", args).get<std::string>(), id);
    // The answer is the stored report as text, so it has to be parsed before its fields can be
    // read.
    const core::Json text = call("get_exam_ai_usage_report", {{"reportId", id}});
    ASSERT_TRUE(text.is_string());
    const core::Json report = core::Json::parse(text.get<std::string>());
    std::string keys;
    for (const auto& [key, value] : report.items()) keys += key + " ";
    // The copy differs from the live report: it drops the project and user fields, puts the image
    // count before the vision count, and ends with the logs.
    EXPECT_EQ(keys,
              "text_generation_count image_generation_count vision_count total_interactions total_tokens "
              "total_cost models_used usage_breakdown first_usage last_usage logs ");
    ASSERT_EQ(report["logs"].size(), 3u);
    // The logs in the copy run newest first, so r5 leads and r3 closes, while the figures above
    // them follow the order logged.
    EXPECT_EQ(report["logs"][0].dump(),
              R"({"id":"r5","usage_type":"image_generation","model":"flux","provider":"fal","prompt":null,)"
              R"("response_length":null,"tokens_used":2147483647,"cost_estimate":0.10000000149011612,"success":true,)"
              R"("error_message":null,"created_at":"2026-05-02 10:00:00"})");
    EXPECT_EQ(report["logs"][2]["id"], "r3");
    // The cost is rounded to four decimals here: 0.44999998807907104 becomes 0.4500.
    EXPECT_EQ(text_of("SELECT summary FROM exam_ai_usage_reports WHERE id = '" + id + "'"),
              "AI Usage Summary: 3 total interactions | Text Generation: 1 | Vision: 0 | Image Generation: 1 | "
              "Total Tokens: 2147483647 | Estimated Cost: $0.4500");
    EXPECT_EQ(text_of("SELECT submission_id FROM exam_ai_usage_reports WHERE id = '" + id + "'"), "<null>");

    // An empty e-mail: the figures cover the logs without an e-mail, the list the whole project.
    core::Json empty_email = args;
    empty_email["userEmailParam"] = "";
    empty_email["submissionIdParam"] = "s1";
    const std::string other = call("save_exam_ai_usage_report", empty_email).get<std::string>();
    const core::Json whole =
        core::Json::parse(call("get_exam_ai_usage_report", {{"reportId", other}}).get<std::string>());
    EXPECT_EQ(whole["total_interactions"], 1);
    EXPECT_EQ(whole["logs"].size(), 5u);
    // r4 is the one log without an e-mail. Its type, audio, belongs to none of the three counters,
    // so they stay 0 beside 1 interaction, and its NULL cost counts as 0.
    EXPECT_EQ(text_of("SELECT summary FROM exam_ai_usage_reports WHERE submission_id = 's1'"),
              "AI Usage Summary: 1 total interactions | Text Generation: 0 | Vision: 0 | Image Generation: 0 | "
              "Total Tokens: 5 | Estimated Cost: $0.0000");
    EXPECT_EQ(rejection("get_exam_ai_usage_report", {{"reportId", "nope"}}), "Report not found");
}

// The order of steps matters: injected failures stay in force until their trigger is dropped, so
// each new one must hit a statement that the earlier ones do not block.
TEST_F(AiUsageTest, ReportsStoreFailuresWithTheCommandsTexts) {
    log(log_input("gpt"));  // a summary for a@x / p1 exists from here on
    fail_every("UPDATE", "ai_usage_summary");
    fail_every("INSERT", "exam_ai_usage_reports");
    // No summary exists for b@x, so logging this record takes the insert path, while a@x takes the
    // update path.
    core::Json new_pair = log_input("gpt");
    new_pair["user_email"] = "b@x";
    const core::Json report_args{
        {"examIdParam", "e1"}, {"projectIdParam", "p1"}, {"userEmailParam", "a@x"}, {"licenseKeyParam", "K-1"}};
    EXPECT_EQ(rejection("log_ai_usage", {{"input", log_input("gpt")}}), "Failed to update summary: injected failure");
    EXPECT_EQ(rejection("save_exam_ai_usage_report", report_args), "Failed to save exam report: injected failure");
    fail_every("INSERT", "ai_usage_summary");
    EXPECT_EQ(rejection("log_ai_usage", {{"input", new_pair}}), "Failed to create summary: injected failure");
    fail_every("DELETE", "ai_usage_logs");
    EXPECT_EQ(rejection("clear_project_ai_usage", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}}),
              "Failed to delete logs: injected failure");
    // Without dropping this trigger the next clear would stop at the logs again and never reach
    // the summary.
    exec("DROP TRIGGER inject_DELETE_ai_usage_logs");
    fail_every("DELETE", "ai_usage_summary");
    EXPECT_EQ(rejection("clear_project_ai_usage", {{"projectIdParam", "p1"}, {"userEmailParam", "a@x"}}),
              "Failed to delete summary: injected failure");
    // This clear names a@x alone, so the zero also shows that the refused log of b@x left no row.
    EXPECT_EQ(count_of("ai_usage_logs"), 0);  // the logs stay deleted
    fail_every("INSERT", "ai_usage_logs");
    EXPECT_EQ(rejection("log_ai_usage", {{"input", log_input("gpt")}}), "Failed to log AI usage: injected failure");

    // Comes late because the commands that read the logs cannot work after it. The report and its
    // exam copy fail with the same text as the list, and the copy fails while reading, before its
    // blocked insert.
    exec("DROP TABLE ai_usage_logs");
    const std::string missing = "Failed to get logs: no such table: ai_usage_logs";
    EXPECT_EQ(rejection("get_ai_usage_logs", {{"projectIdParam", "p1"}, {"userEmailParam", ""}}), missing);
    EXPECT_EQ(rejection("get_ai_usage_report", {{"projectIdParam", "p1"}, {"userEmailParam", ""}}), missing);
    EXPECT_EQ(rejection("save_exam_ai_usage_report", report_args), missing);
    exec("DROP TABLE exam_ai_usage_reports");
    EXPECT_EQ(rejection("get_exam_ai_usage_report", {{"reportId", "x"}}),
              "Failed to get exam report: no such table: exam_ai_usage_reports");
}

}  // namespace

namespace {

TEST_F(AiUsageTest, CountsTheChatCopiesPerModelHighestFirst) {
    EXPECT_EQ(call("get_ai_model_usage_stats").dump(), R"({"model_usage":[],"total_interactions":0})");
    // Rows count by model, whether they hold a question or an answer: seven rows less the one with
    // a NULL model give 6.
    exec(
        "INSERT INTO llm_chat (id, question, answer, model) VALUES "
        "('1', 'q', NULL, 'b'), ('2', 'q', NULL, 'a'), ('3', NULL, 'x', 'a'), ('4', 'q', NULL, NULL), "
        "('5', 'q', NULL, ''), ('6', 'q', NULL, 'c'), ('7', 'q', NULL, 'a')");
    // Equal counts keep the order first seen; the empty text is a model of its own; NULL is none.
    EXPECT_EQ(call("get_ai_model_usage_stats").dump(),
              R"({"model_usage":[["a",3],["b",1],["",1],["c",1]],"total_interactions":6})");
}

}  // namespace
