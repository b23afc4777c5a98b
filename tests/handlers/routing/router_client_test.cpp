// The evaluation request, the one exchange with the router against the fake router on loopback in
// each of its modes, the deadline around two attempts, and the reply reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "fakes/router_fake.h"
#include "handlers/routing/router_client.h"
#include "kit/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using handlers::routing::build_router_request;
using handlers::routing::call_router;
using handlers::routing::call_router_within;
using handlers::routing::read_router_reply;
using handlers::routing::RouteCandidate;
using testkit::FakeRouter;

// The fake router is built with this key, and the calls must present the same one to be answered.
constexpr const char* kKey = "rk-test-key-9876";

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For é, the
// bytes C3 A9, the first is counted (C3 & C0 = C0) and the second is not (A9 & C0 = 80), which
// gives 1.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0U) != 0x80U;
    return n;
}

TEST(RouterClient, BuildsTheRequestWithTheRubricAndCutsLongPrompts) {
    // m-fast is listed twice, with different tiers and the second time with a description, to show
    // how duplicates merge. Two entries have no description.
    const std::vector<RouteCandidate> list = {{"m-fast", "fast", std::nullopt},
                                              {"m-mid", "Fast", "Middle model"},
                                              {"m-strong", "strong", std::nullopt},
                                              {"m-fast", "strong", "Again"}};
    const core::Json request = build_router_request("Hello", "m-mid", 42, list);
    EXPECT_EQ(request["model"], "rovik-latest");
    // The list of available models keeps the duplicate and the given order, unlike the criteria
    // further down.
    EXPECT_EQ(request["state"].dump(), R"({"request":"Hello","session":{"current_model":"m-mid","context_tokens":42},)"
                                       R"("environment":{"available_models":["m-fast","m-mid","m-strong","m-fast"]}})");
    // items() walks the object in its stored order, so the comparison fixes the sequence of the
    // questions as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : request["questions"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"task_complexity", "reasoning_required", "tool_complexity", "model"}));
    // The ten labels stand for the scores 0 to 9, the same scale on which the reply reader below
    // turns 9 into 1.0.
    EXPECT_EQ(request["questions"]["task_complexity"].dump(),
              R"({"type":"score","instructions":"How complex is the task overall, including ambiguity, scope, and )"
              R"(blast radius?","criteria":["None","Very low","Low","Some","Moderate","Moderate to high","High",)"
              R"("Very high","Severe","Extreme"]})");
    const core::Json& criteria = request["questions"]["model"]["criteria"];
    // Four candidates with three different names give three entries, because the second m-fast
    // replaces the content of the first without moving it.
    EXPECT_EQ(criteria.size(), 3u);
    EXPECT_EQ(criteria.begin().key(), "m-fast");  // first place, last content
    EXPECT_EQ(criteria["m-fast"].dump(),
              R"({"what":"Hard reasoning, ambiguity, or long structured output.","signals":["Unclear requirements, )"
              R"(multi-part documents, careful analysis, or subtle correctness"],"not_for":"Routine work with an )"
              R"(obvious answer.","model":"Again"})");
    // The tier written "Fast", with a capital, gets the text for ordinary work.
    EXPECT_EQ(criteria["m-mid"]["what"], "Ordinary work with a clear, bounded shape.");
    EXPECT_EQ(criteria["m-mid"]["model"], "Middle model");

    // Up to 8000 characters the length is kept; one more and the prompt is shortened, so that 8001
    // characters are sent as 6000 + 3 + 2000 = 8003. The last row holds 8000 characters in 16000
    // bytes and stays uncut, so the limit counts characters and not bytes.
    const struct {
        std::string prompt;
        std::size_t sent_characters;
    } cuts[] = {
        {std::string(8000, 'a'), 8000},
        {std::string(6000, 'h') + std::string(1, 'm') + std::string(2000, 't'), 6000 + 3 + 2000},
        {[] {
             std::string s;
             for (int i = 0; i < 8000; ++i) s += "\u00e9";
             return s;
         }(),
         8000},
    };
    for (const auto& cut : cuts) {
        const std::string sent = build_router_request(cut.prompt, "m", 0, list)["state"]["request"];
        EXPECT_EQ(characters(sent), cut.sent_characters);
        if (cut.sent_characters == 9003) {
            EXPECT_EQ(sent, std::string(6000, 'h') + "\n\u2026\n" + std::string(2000, 't'));
        }
    }
}

TEST(RouterClient, EachWayTheRouterAnswersBecomesOneText) {
    FakeRouter router(kKey);
    // The expected detail is 200 characters long, 12 of markup and 188 of filler, which is as much
    // of the gateway's page as the message carries.
    const std::string html_detail = "<html><body>" + std::string(188, 'x');
    const struct {
        FakeRouter::Mode mode;
        int status;
        const char* key;
        std::string message;
        // Marks the failures that concern the key itself. Rate limits and server errors leave it
        // false, and the retry test below shows that the flag decides whether a second attempt is
        // made.
        bool rejected;
    } cases[] = {
        {FakeRouter::Mode::reject, 401, kKey, "The router rejected this key.", true},
        {FakeRouter::Mode::reject, 403, kKey, "The router rejected this key.", true},
        {FakeRouter::Mode::answer, 0, "wrong-key", "The router rejected this key.", true},
        {FakeRouter::Mode::limited, 0, kKey, "The router is rate limiting this key.", false},
        {FakeRouter::Mode::failing, 0, kKey, "Router error 500: \"bad\"", false},
        {FakeRouter::Mode::gateway, 0, kKey, "Router error 502: " + html_detail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        router.set_mode(c.mode, c.status);
        auto reply = call_router(router.base_url(), c.key, core::Json::object(), 2s, 700ms);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.message);
        EXPECT_EQ(reply.error().key_rejected, c.rejected);
    }
    router.set_mode(FakeRouter::Mode::garbled);
    auto garbled = call_router(router.base_url(), kKey, core::Json::object(), 2s, 700ms);
    ASSERT_FALSE(garbled);
    // The rest of the text comes from the JSON parser, so the check stops at the fixed beginning.
    EXPECT_TRUE(garbled.error().message.starts_with("Unreadable router reply: ")) << garbled.error().message;

    // A status of 200 with an empty body is treated like garbled JSON and not as an empty success.
    testkit::FakeHttpServer empty;
    empty.on("POST", "/v1/quorval", testkit::Reply{200, ""});
    auto blank = call_router(empty.base_url(), kKey, core::Json::object(), 2s, 700ms);
    ASSERT_FALSE(blank);
    EXPECT_TRUE(blank.error().message.starts_with("Unreadable router reply: ")) << blank.error().message;

    // Nothing listens on this port, so the connection itself fails and the error has its own text,
    // apart from those for replies.
    auto unreachable = call_router("http://127.0.0.1:" + std::to_string(testkit::closed_port()), kKey,
                                   core::Json::object(), 2s, 700ms);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("Could not reach the router: ")) << unreachable.error().message;

    // What a good exchange sends.
    router.set_mode(FakeRouter::Mode::answer);
    router.set_choice("m-fast", 0.8);
    auto good = call_router(router.base_url(), kKey, core::Json{{"model", "rovik-latest"}}, 2s, 700ms);
    ASSERT_TRUE(good) << good.error().message;
    // The fake has recorded the failed calls too; the newest request is the one just made.
    const auto sent = router.requests().back();
    EXPECT_EQ(sent.body, R"({"model":"rovik-latest"})");
    EXPECT_EQ(sent.headers.find("authorization")->second, std::string("Bearer ") + kKey);
    EXPECT_EQ(sent.headers.find("content-type")->second, "application/json");
    EXPECT_EQ(sent.headers.find("accept")->second, "application/json");
}

TEST(RouterClient, TheDeadlineCutsTheSecondAttemptAndRetriesCombineTheirTexts) {
    FakeRouter router(kKey);
    // 300 ms is the limit of one attempt, 450 ms that of the whole call. With a router that needs
    // 1000 ms the first attempt ends at 300 and leaves 150 for the second, so the call gives up at
    // 450 instead of 600.
    const handlers::routing::RouterBudget budget{300ms, 450ms};
    const struct {
        const char* name;
        std::chrono::milliseconds latency;
        bool ok;
        const char* message;
        std::size_t requests;
    } cases[] = {
        {"slow but within an attempt", 100ms, true, "", 1},
        {"first attempt times out, the second is cut by the deadline", 1000ms, false,
         "The router did not answer in time.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of the previous case, as the count at the end of the loop is per
        // case.
        router.server().clear();
        router.set_mode(FakeRouter::Mode::answer);
        router.set_choice("m", 0.5);
        router.set_latency(c.latency);
        const auto started = std::chrono::steady_clock::now();
        auto reply = call_router_within(router.base_url(), kKey, core::Json::object(), budget, 700ms);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(reply.has_value(), c.ok);
        if (!c.ok) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message, c.message);
            // The accepted span is 430 to 850 ms. Giving up after the first attempt would take
            // about 300 ms and fall below it; the upper margin allows for a busy machine.
            EXPECT_GE(took, budget.overall - 20ms);
            EXPECT_LT(took, budget.overall + 400ms);
        }
        // Two requests show that the second attempt did reach the router before the deadline cut
        // it.
        EXPECT_EQ(router.requests().size(), c.requests);
    }
    // The last case left a delay of 1000 ms, which would turn the failures below into timeouts.
    router.set_latency(0ms);

    // Two equal failures report one text; a rejected key is final at once.
    router.server().clear();
    router.set_mode(FakeRouter::Mode::failing);
    auto twice = call_router_within(router.base_url(), kKey, core::Json::object(), budget, 700ms);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "Router error 500: \"bad\"");
    // Both attempts were made, although the identical texts are reported once.
    EXPECT_EQ(router.requests().size(), 2u);
    router.server().clear();
    router.set_mode(FakeRouter::Mode::reject, 403);
    auto rejected = call_router_within(router.base_url(), kKey, core::Json::object(), budget, 700ms);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().key_rejected);
    // The same key would be refused again, so a rejection uses up one request and no retry.
    EXPECT_EQ(router.requests().size(), 1u);

    // Different texts: the first, then the second as the retry's.
    testkit::FakeHttpServer flaky;
    // The replies are handed out in turn, so the first attempt meets the rate limit and the retry
    // the server error.
    flaky.on_sequence("POST", "/v1/quorval", {testkit::Reply{429, "{}"}, testkit::Reply{500, "oops"}});
    auto mixed = call_router_within(flaky.base_url(), kKey, core::Json::object(), budget, 700ms);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().message, "The router is rate limiting this key. (retry: Router error 500: oops)");
}

TEST(RouterClient, ReadsAnswersScoresAndTokens) {
    const struct {
        const char* name;
        const char* reply;
        const char* error;  // empty: read
        // Missing or not a number gives 0, so neither spoils an otherwise readable reply.
        float confidence;
        // Scores are divided by 9 and held to 0 to 1: 4.5 gives 0.5, 13.5 would give 1.5 and
        // becomes 1, and -2 becomes 0. A score that is missing or not a number stays absent, so it
        // cannot be mistaken for a real 0.
        std::optional<float> task, reasoning, tool;
        // Input and output tokens added up, 3 + 4 = 7. The sum wraps to 32 bits: 2147483647 + 2 =
        // 2147483649, less 4294967296, is -2147483647. A count too large for the reader or with a
        // fraction counts as 0.
        std::int32_t tokens;
    } cases[] = {
        {"scores held to the scale",
         R"({"answers":{"model":{"choice":"m","confidence":0.5},"task_complexity":{"score":4.5},)"
         R"("reasoning_required":{"score":13.5},"tool_complexity":{"score":-2}},"usage":{"input_tokens":3,"output_tokens":4}})",
         "", 0.5F, 0.5F, 1.0F, 0.0F, 7},
        {"a missing score is absent, no usage gives 0",
         R"({"answers":{"model":{"choice":"m"},"task_complexity":{"score":9},"reasoning_required":{"score":"x"}}})", "",
         0.0F, 1.0F, std::nullopt, std::nullopt, 0},
        {"tokens wrap to 32 bits",
         R"({"answers":{"model":{"choice":"m","confidence":"high"}},"usage":{"input_tokens":2147483647,"output_tokens":2}})",
         "", 0.0F, std::nullopt, std::nullopt, std::nullopt, -2147483647},
        {"out-of-range counts are 0",
         R"({"answers":{"model":{"choice":"m"}},"usage":{"input_tokens":18446744073709551615,"output_tokens":1.5}})",
         "", 0.0F, std::nullopt, std::nullopt, std::nullopt, 0},
        {"no answers", R"({"usage":{}})", "Router reply had no answers.", 0, {}, {}, {}, 0},
        {"choice not a string",
         R"({"answers":{"model":{"choice":7}}})",
         "Router reply named no model.",
         0,
         {},
         {},
         {},
         0},
        {"no model", R"({"answers":{}})", "Router reply named no model.", 0, {}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = read_router_reply(core::Json::parse(c.reply));
        if (*c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message, c.error);
            // A malformed reply says nothing about the key, so it must not be reported as a
            // rejected one.
            EXPECT_FALSE(answer.error().key_rejected);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->choice, "m");
        // Compared without a tolerance, which works because the expected values are 0, 0.5 and 1,
        // and a float holds these exactly.
        EXPECT_EQ(answer->confidence, c.confidence);
        EXPECT_EQ(answer->task_complexity, c.task);
        EXPECT_EQ(answer->reasoning_required, c.reasoning);
        EXPECT_EQ(answer->tool_complexity, c.tool);
        EXPECT_EQ(answer->routing_tokens, c.tokens);
    }
}

}  // namespace
