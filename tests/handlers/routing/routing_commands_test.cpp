// The routing commands through the dispatcher, against the fake router on loopback and a real
// store: the settings and key, a decision row on every path, rejections switching routing off,
// the breaker, the module deadlines, the outcome report and the statistics.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "fakes/router_fake.h"
#include "handlers/content_test_support.h"
#include "handlers/routing/routing_breaker.h"
#include "kit/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using testkit::FakeRouter;

// The fake router is built with this key, so a request carrying another one, such as rk-stale-key
// below, is answered as rejected.
constexpr const char* kKey = "rk-live-key-wxyz";

core::Json candidate(const std::string& id, const std::string& tier = "fast") {
    return core::Json{{"id", id}, {"tier", tier}};
}

// All five share one tier, so only their position tells them apart. C is the middle one and the
// default current model, which leaves room for a move down to A or up to D.
core::Json five_candidates() {
    core::Json list = core::Json::array();
    for (const char* id : {"A", "B", "C", "D", "E"}) list.push_back(candidate(id));
    return list;
}

class RoutingCommands : public handlers_test::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        // The breaker is reached through a free function and outlives the fixture. Failures left
        // by one test would count towards the three of the next, so it is reset on both sides of
        // each test.
        handlers::routing::routing_breaker().reset();
    }
    void TearDown() override { handlers::routing::routing_breaker().reset(); }

    // Key, consent and the switch go in one save because enabled does not take effect without the
    // other two: the first step of the settings test sends it alone and reads back false.
    void switch_on(const std::string& key = kKey) {
        call("rovik_save_settings", {{"apiKey", key}, {"enabled", true}, {"consent", true}});
    }
    core::Json route(const std::string& module, core::Json candidates, const std::string& current = "C",
                     core::Json extra = core::Json::object()) {
        core::Json input{{"module", module},
                         {"prompt", "Summarise this."},
                         {"current_model", current},
                         {"candidates", std::move(candidates)}};
        // Extra entries are copied last, so one with the same name as a base field replaces it.
        for (auto& [key, value] : extra.items()) input[key] = value;
        return call("rovik_route", {{"input", input}});
    }
    // The name is pasted into the SELECT as SQL, so a caller can pass an expression that joins
    // several columns with '|' and compare them in one string.
    std::string column(const std::string& name, const std::string& decision_id) {
        return text_of("SELECT " + name + " FROM rovik_decisions WHERE id = '" + decision_id + "'");
    }

    // Members are initialised in the order they are declared, and the environment entry below
    // reads the router's base_url, so the router has to come first.
    FakeRouter router_{kKey};
    testkit::ScopedEnv router_env_{"DOZEZAVIV_ROUTING_ROUTER_URL", router_.base_url()};
};

TEST_F(RoutingCommands, SettingsAreSavedSealedShownAndCleared) {
    const core::Json fresh = call("rovik_get_settings");
    EXPECT_EQ(fresh.dump(), R"({"enabled":false,"consent":false,"has_key":false,"key_suffix":"","modules":{},)"
                            R"("auth_failures":0,"last_error":null})");
    // Reading the settings answers defaults without creating the row.
    EXPECT_EQ(count_of("rovik_settings"), 0);

    const struct {
        const char* name;
        core::Json args;
        const char* view;
    } steps[] = {
        {"switch on without consent or key",
         {{"enabled", true}},
         R"({"enabled":false,"consent":false,"has_key":false,"key_suffix":"","modules":{},"auth_failures":0,"last_error":null})"},
        {"a key with spaces, consent",
         {{"apiKey", "  rk-abcdefgh  "}, {"consent", true}, {"enabled", true}},
         R"({"enabled":true,"consent":true,"has_key":true,"key_suffix":"efgh","modules":{},"auth_failures":0,"last_error":null})"},
        {"white space keeps the key; modules as given",
         {{"apiKey", "   "}, {"modules", {{"chat", true}}}},
         R"({"enabled":true,"consent":true,"has_key":true,"key_suffix":"efgh","modules":{"chat":true},"auth_failures":0,"last_error":null})"},
        {"any JSON value for modules",
         {{"modules", {1}}},
         R"({"enabled":true,"consent":true,"has_key":true,"key_suffix":"efgh","modules":[1],"auth_failures":0,"last_error":null})"},
        {"a four-character key",
         {{"apiKey", "wxyz"}},
         R"({"enabled":true,"consent":true,"has_key":true,"key_suffix":"","modules":[1],"auth_failures":0,"last_error":null})"},
    };
    // The steps share one settings row, so each expected view also holds what earlier steps left:
    // modules stays [1] when only the key changes. The saved key is trimmed, so "  rk-abcdefgh  "
    // shows the suffix efgh, while wxyz shows none, since its last four characters would be the
    // whole key.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(call("rovik_save_settings", step.args).dump(), step.view);
        EXPECT_EQ(call("rovik_get_settings").dump(), step.view);
    }
    EXPECT_EQ(text_of("SELECT modules FROM rovik_settings"), "[1]");
    // instr answers 0 when the text is not found. The last step saved wxyz as the key, so finding
    // it here would mean the column holds the key in the clear.
    EXPECT_EQ(text_of("SELECT instr(api_key, 'wxyz') FROM rovik_settings"), "0");  // sealed at rest

    // A save clears the failures, a removal keeps consent and modules.
    exec("UPDATE rovik_settings SET auth_failures = 2, last_error = 'x'");
    // Only modules is sent, yet the planted count of 2 goes back to 0: a save clears the failures
    // whichever field it carries.
    EXPECT_EQ(call("rovik_save_settings", {{"modules", {{"chat", false}}}})["auth_failures"], 0);
    EXPECT_EQ(call("rovik_clear_key").dump(),
              R"({"enabled":false,"consent":true,"has_key":false,"key_suffix":"","modules":{"chat":false},)"
              R"("auth_failures":0,"last_error":null})");

    // The row exists by now, so both commands go through UPDATE and meet the injected failure.
    // Each puts its own prefix before the store's message.
    fail_every("UPDATE", "rovik_settings");
    EXPECT_EQ(rejection("rovik_save_settings", {{"consent", false}}), "Save routing settings failed: injected failure");
    EXPECT_EQ(rejection("rovik_clear_key"), "Remove routing key failed: injected failure");
}

TEST_F(RoutingCommands, TheKeyTestAsksTheRouterOnceAndClearsFailuresOnSuccess) {
    // Without a saved key the command answers by itself, with a latency of 0, and the router sees
    // no request.
    EXPECT_EQ(call("rovik_test_key").dump(), R"({"ok":false,"message":"No key saved yet.","latency_ms":0})");
    EXPECT_EQ(router_.requests().size(), 0u);

    call("rovik_save_settings", {{"apiKey", "rk-stale-key"}, {"consent", true}});
    // The failures are planted by hand so that both outcomes can be told apart: a rejected test
    // leaves the count at 2, neither raised nor cleared, and a successful one sets it to 0.
    exec("UPDATE rovik_settings SET auth_failures = 2, last_error = 'The router rejected this key.'");
    const core::Json rejected = call("rovik_test_key");
    EXPECT_EQ(rejected["ok"], false);
    EXPECT_EQ(rejected["message"], "The router rejected this key.");
    EXPECT_EQ(text_of("SELECT auth_failures FROM rovik_settings"), "2");

    // The key passed in is tried instead of the saved rk-stale-key, and the spaces around it are
    // trimmed before it is sent. Its success clears the failures recorded in the settings row.
    const core::Json works = call("rovik_test_key", {{"apiKey", std::string(" ") + kKey + " "}});
    EXPECT_EQ(works["ok"], true);
    EXPECT_EQ(works["message"], "Key works.");
    EXPECT_GE(works["latency_ms"].get<std::int64_t>(), 0);
    // In SQL, joining NULL to a string gives NULL, so ifnull turns a cleared last_error into text
    // that can be compared.
    EXPECT_EQ(text_of("SELECT auth_failures || '|' || ifnull(last_error, '<null>') FROM rovik_settings"), "0|<null>");
    const auto sent = core::Json::parse(router_.requests().back().body);
    EXPECT_EQ(sent["state"].dump(), R"({"request":"Rename a variable."})");
    EXPECT_EQ(sent["questions"].size(), 1u);
    EXPECT_EQ(sent["questions"]["task_complexity"]["type"], "score");
}

// The cases are one sequence, not independent rows: settings, router mode, breaker count and
// stored decisions carry over from case to case. Moving, adding or removing one can change what
// the later ones should expect.
TEST_F(RoutingCommands, EveryPathAnswersAReasonAndWritesOneDecisionRow) {
    core::Json thirteen = core::Json::array();
    // The list is one longer than the part the router may choose from. When it answers m13, the
    // choice is treated as unknown and the current model m2 stays, although the caller did send
    // m13.
    for (int i = 1; i <= 13; ++i) thirteen.push_back(candidate("m" + std::to_string(i)));

    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string module;
        core::Json candidates;
        core::Json extra;
        const char* reason;
        const char* model;
        bool routed;
        std::size_t router_requests;
    } cases[] = {
        {"manual override before routing is set up",
         [] {},
         "chat",
         core::Json::array(),
         {{"manual_override", true}},
         "manual-override",
         "C",
         false,
         0},
        {"no settings row", [] {}, "chat", five_candidates(), {}, "routing-off", "C", false, 0},
        {"module switched off",
         [&] {
             // Routing as a whole is on here and only chat is set to false, so the routing-off
             // answer comes from the module entry. The document module has no entry and counts as
             // on in the next case.
             switch_on();
             call("rovik_save_settings", {{"modules", {{"chat", false}}}});
         },
         "chat",
         five_candidates(),
         {},
         "routing-off",
         "C",
         false,
         0},
        {"another module stays on",
         [&] { router_.set_choice("A", 0.9); },
         "document",
         five_candidates(),
         {},
         "rovik",
         "A",
         true,
         1},
        {"no candidates",
         [&] {
             // The chat entry saved two cases earlier is still in force. The empty object removes
             // it, and without this the remaining chat cases would all end in routing-off.
             call("rovik_save_settings", {{"modules", core::Json::object()}});
         },
         "chat",
         core::Json::array(),
         {},
         "no-candidates",
         "C",
         false,
         0},
        {"the router's choice",
         [&] { router_.set_choice("D", 0.8); },
         "chat",
         five_candidates(),
         {{"context_tokens", 100000}},
         "rovik",
         "D",
         true,
         1},
        {"the thirteenth candidate is never chosen",
         [&] { router_.set_choice("m13", 0.9); },
         "chat",
         thirteen,
         {{"current_model", "m2"}},
         "rovik-unknown-model",
         "m2",
         false,
         1},
        {"a failing router",
         [&] { router_.set_mode(FakeRouter::Mode::failing); },
         "chat",
         five_candidates(),
         {},
         "rovik-unavailable",
         "C",
         false,
         2},
        {"an unreadable reply",
         [&] { router_.set_mode(FakeRouter::Mode::garbled); },
         "chat",
         five_candidates(),
         {},
         "rovik-unavailable",
         "C",
         false,
         2},
        {"the third failure opened the breaker",
         [&] { router_.set_mode(FakeRouter::Mode::answer); },
         "chat",
         five_candidates(),
         {},
         "rovik-unavailable",
         "C",
         false,
         2},
        {"breaker open", [] {}, "chat", five_candidates(), {}, "breaker-open", "C", false, 0},
    };
    // The third failure is a rate limit: it opens the breaker, the next call does not reach the router.
    std::int64_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // This has to follow prepare, which sets the router to answer normally. The case is found
        // by its name, so a new name in the table must be changed here too.
        if (std::string(c.name) == "the third failure opened the breaker") router_.set_mode(FakeRouter::Mode::limited);
        // Clearing after prepare and before the route makes the request count below belong to this
        // decision alone. A failing router is asked twice per decision, but the breaker counts
        // that as one failure; otherwise it would be open before the third failing case.
        router_.server().clear();
        // Cases with {} hold a JSON null, and erasing a key from null throws, so it is replaced by
        // an empty object first.
        core::Json extra = c.extra.is_null() ? core::Json::object() : c.extra;
        // The table has no column for the current model, so the case that needs m2 carries it in
        // extra. It is taken out here and handed to route as its own argument.
        const std::string current = extra.contains("current_model") ? extra["current_model"].get<std::string>() : "C";
        extra.erase("current_model");
        const core::Json decision = route(c.module, c.candidates, current, extra);
        EXPECT_EQ(decision["reason"], c.reason);
        EXPECT_EQ(decision["model"], c.model);
        EXPECT_EQ(decision["routed"], c.routed);
        EXPECT_EQ(router_.requests().size(), c.router_requests);
        const std::string id = decision["decision_id"];
        EXPECT_EQ(id.size(), 36u);
        // Exactly one row is added per case, also where the router was never asked.
        EXPECT_EQ(count_of("rovik_decisions"), ++rows);
        EXPECT_EQ(column("reason || '|' || chosen_model || '|' || routed || '|' || module", id),
                  std::string(c.reason) + "|" + c.model + "|" + (c.routed ? "1" : "0") + "|" + c.module);
        // The document case also ends in rovik but with confidence 0.9 and no context tokens, so
        // the module is needed to pick out the one case these numbers fit.
        if (std::string(c.reason) == "rovik" && c.module == "chat") {
            EXPECT_EQ(decision["confidence"], 0.8);
            // The last metric is a measured time that differs from run to run, so only the text up
            // to its value is compared.
            EXPECT_TRUE(decision["metrics"].dump().starts_with(
                R"({"task_complexity":0.5,"reasoning_required":1.0,"tool_complexity":0.0,"context_size":0.5,"rovik_ms":)"))
                << decision["metrics"].dump();
            // 100000 context tokens do not hold back D, because it lies above C. A move down to A
            // would be refused at that size.
            EXPECT_EQ(column("rovik_choice || '|' || routing_tokens || '|' || context_tokens", id), "D|127|100000");
        }
        // Confidence comes from the router's reply, so without a request it is null and not 0.
        if (c.router_requests == 0) {
            EXPECT_EQ(decision["confidence"], nullptr);
        }
    }
}

TEST_F(RoutingCommands, ThreeRejectionsSwitchRoutingOffWithoutTouchingTheBreaker) {
    switch_on();
    router_.set_mode(FakeRouter::Mode::reject, 401);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        router_.server().clear();
        EXPECT_EQ(route("chat", five_candidates())["reason"], "rovik-unavailable");
        EXPECT_EQ(router_.requests().size(), 1u);  // no second attempt after a rejection
        // The count rises with each rejection and enabled stays 1 for the first two; the third
        // sets it to 0.
        EXPECT_EQ(text_of("SELECT auth_failures || '|' || enabled || '|' || last_error FROM rovik_settings"),
                  std::to_string(n) + "|" + (n < 3 ? "1" : "0") + "|The router rejected this key.");
    }
    // Three failures would have opened the breaker, so a closed one shows that rejections are
    // counted only in the settings.
    EXPECT_FALSE(handlers::routing::routing_breaker().is_open(handlers::routing::wall_clock_ms()));
    router_.server().clear();
    EXPECT_EQ(route("chat", five_candidates())["reason"], "routing-off");
    EXPECT_EQ(router_.requests().size(), 0u);
    // Three rejected decisions and the one answered with routing-off give four rows.
    EXPECT_EQ(count_of("rovik_decisions"), 4);
}

TEST_F(RoutingCommands, ARouterThatNeverAnswersIsGivenUpAtTheModuleDeadline) {
    switch_on();
    router_.set_mode(FakeRouter::Mode::hang);
    const struct {
        const char* module;
        std::chrono::milliseconds deadline;
    } cases[] = {{"chat", 1800ms}, {"document", 3000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        handlers::routing::routing_breaker().reset();
        const auto started = std::chrono::steady_clock::now();
        const core::Json decision = route(c.module, five_candidates());
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(decision["reason"], "rovik-unavailable");
        EXPECT_EQ(decision["model"], "C");
        // For chat the wait must lie between 1780 and 2500 ms. That rules out the 3000 ms of
        // document, and also a second attempt with a fresh deadline, which would end near 3600 ms.
        EXPECT_GE(took, c.deadline - 20ms);
        EXPECT_LT(took, c.deadline + 700ms);
        // The time spent waiting is reported even though no answer came.
        EXPECT_GE(decision["metrics"]["rovik_ms"].get<std::int64_t>(), (c.deadline - 20ms).count());
    }
}

TEST_F(RoutingCommands, OutcomesCompleteTheRowsTheStatisticsRead) {
    switch_on();
    router_.set_choice("A", 0.9);
    const std::string routed = route("chat", five_candidates())["decision_id"];
    // The override skips the router, so this row adds a request to the statistics but no routing
    // tokens.
    const std::string kept = route("chat", five_candidates(), "C", {{"manual_override", true}})["decision_id"];

    EXPECT_EQ(call("rovik_report_outcome", {{"decisionId", routed},
                                            {"requestMs", 900},
                                            {"promptTokens", 10},
                                            {"completionTokens", 5},
                                            {"tokensEstimated", false},
                                            {"baselineCost", 0.002},
                                            {"actualCost", 0.0005},
                                            {"success", true}}),
              nullptr);
    // Only success is sent for this row, which makes it the one failure in the statistics and
    // leaves it without a request time.
    EXPECT_EQ(call("rovik_report_outcome", {{"decisionId", kept}, {"success", false}}), nullptr);
    // An id that matches no row is answered with null like a recorded one, not with an error.
    EXPECT_EQ(call("rovik_report_outcome", {{"decisionId", "no-such-decision"}}), nullptr);
    EXPECT_EQ(column("request_ms || '|' || tokens_estimated || '|' || success", routed), "900|0|1");
    // A fractional requestMs is refused, so this row adds no sample to the timings below.
    EXPECT_FALSE(app.invoke("rovik_report_outcome", {{"decisionId", kept}, {"requestMs", 1.5}}));

    // An old row outside the window, and one of another account.
    exec(
        "INSERT INTO rovik_decisions (id, license_key, module, baseline_model, chosen_model, reason, created_at) "
        "VALUES ('old', '', 'chat', 'C', 'A', 'rovik', datetime('now', '-3 days')), "
        "('other', 'someone-else', 'chat', 'C', 'A', 'rovik', CURRENT_TIMESTAMP)");
    // A window of 0 days is raised to 1. The row from three days ago falls outside it and the
    // other account's row does not count, which leaves the two decisions made above.
    const core::Json stats = call("rovik_stats", {{"days", 0}});
    EXPECT_EQ(stats["days"], 1);
    EXPECT_EQ(stats["requests"], 2);
    EXPECT_EQ(stats["changed"], 1);
    EXPECT_EQ(stats["downgrades"], 1);
    EXPECT_EQ(stats["failures"], 1);
    EXPECT_EQ(stats["prompt_tokens"], 10);
    // The saving is baseline less actual cost, 0.002 - 0.0005 = 0.0015, from the only row that
    // reported costs.
    EXPECT_FLOAT_EQ(stats["saved"].get<float>(), 0.0015F);
    EXPECT_EQ(stats["routing_tokens"], 127);
    EXPECT_EQ(stats["timings"].dump(), R"([{"model":"A","samples":1,"median_ms":900}])");
    EXPECT_EQ(stats["recent"].size(), 2u);
    // A field added to or dropped from the recent rows changes this number.
    EXPECT_EQ(stats["recent"][0].size(), 24u);
    // Five days take in the row from three days ago, so 2 becomes 3. The other account's row is
    // recent but still stays out.
    EXPECT_EQ(call("rovik_stats", {{"days", 5}})["requests"], 3);
    // Without an argument the window is 30 days, and larger requests are cut to 365.
    EXPECT_EQ(call("rovik_stats")["days"], 30);
    EXPECT_EQ(call("rovik_stats", {{"days", 1000}})["days"], 365);

    // A failed outcome report reaches the caller as an error, unlike a failed insert of the
    // decision itself.
    fail_every("UPDATE", "rovik_decisions");
    EXPECT_EQ(rejection("rovik_report_outcome", {{"decisionId", routed}}),
              "Record routing outcome failed: injected failure");
}

TEST_F(RoutingCommands, ADecisionThatCannotBeRecordedStillAnswers) {
    switch_on();
    // The insert fails after the router has answered, and the caller still gets the choice and a
    // full-length id.
    fail_every("INSERT", "rovik_decisions");
    router_.set_choice("B", 0.9);
    const core::Json decision = route("chat", five_candidates());
    EXPECT_EQ(decision["reason"], "rovik");
    EXPECT_EQ(decision["decision_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(count_of("rovik_decisions"), 0);
    // That id belongs to no stored row, so the report finds nothing to update and answers null. A
    // caller need not know that the decision was lost.
    EXPECT_EQ(call("rovik_report_outcome", {{"decisionId", decision["decision_id"]}}), nullptr);
}

}  // namespace
