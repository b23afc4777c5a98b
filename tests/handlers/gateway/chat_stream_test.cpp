// The streamed chat through the dispatcher, as a page starts and cancels it, against the fake
// providers (and raw servers for broken replies) on loopback and a real store; and the splitting of
// a reply into events wherever its pieces are cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/provider_fakes.h"
#include "handlers/content_test_support.h"
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/provider_http.h"
#include "handlers/gateway/stream_registry.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "net/body_text.h"

namespace {

using namespace std::chrono_literals;
using testkit::FakeProvider;
using testkit::WireKind;

// Shared by the fakes and by `save`, so that the key a stream sends is the one its fake was built
// with.
constexpr const char* kKey = "sk-test-key-abcd1234";
// A limit for waits that go wrong, not an expected duration: the waits return as soon as their
// condition holds, so just a failing test spends it.
constexpr auto kDeadline = 20s;

// Chunks and terminals are kept apart, so their order relative to each other is lost; a test that
// cares about it has to look while the stream is still running.
struct Seen {
    std::vector<core::Json> chunks;
    std::vector<std::string> terminals;  // "done:false", "done:true" or "error:<message>", in order
};

class ChatStream : public handlers_test::ContentTest {
protected:
    // Members are initialised in the order they are declared, so the fakes have to stand before
    // the ScopedEnv members, which read their addresses. Destruction runs the other way round, so
    // the variables' guards go before the servers they point to.
    FakeProvider openai_{WireKind::openai, kKey};
    FakeProvider anthropic_{WireKind::anthropic, kKey};
    FakeProvider gemini_{WireKind::gemini, kKey};
    testkit::ScopedEnv openai_env_{"DOZEZAVIV_GATEWAY_OPENAI_URL", openai_.base_url()};
    testkit::ScopedEnv anthropic_env_{"DOZEZAVIV_GATEWAY_ANTHROPIC_URL", anthropic_.base_url()};
    testkit::ScopedEnv google_env_{"DOZEZAVIV_GATEWAY_GOOGLE_URL", gemini_.base_url()};

    // The base class is set up first because `save` already goes through the app. No key is saved
    // for "groq", which RefusesBeforeAnythingIsSent relies on.
    void SetUp() override {
        ContentTest::SetUp();
        for (const char* provider : {"openai", "anthropic", "google"}) save(provider);
    }

    // Without `base_url` the member is left out of the call rather than sent as null, and the
    // provider is then reached at the address from its environment variable. The "custom" provider
    // has no such variable here and gets its address through this argument. Saving again for the
    // same provider replaces the address, as the broken-reply cases need.
    void save(const std::string& provider, const std::optional<std::string>& base_url = std::nullopt) {
        core::Json args{{"providerId", provider}, {"apiKey", kKey}};
        if (base_url) args["baseUrl"] = *base_url;
        call("gateway_save_credential", args);
    }

    // The temperature is what makes a resend possible after a 400, so the tests about resending,
    // or about its absence, ask for it.
    static core::Json chat_payload(bool with_temperature = false) {
        core::Json payload{{"messages", core::Json::array({{{"role", "user"}, {"content", "Hi"}}})}};
        if (with_temperature) payload["temperature"] = 0.5;
        return payload;
    }

    // Gives the Result back instead of checking it, since some tests expect a refusal. Success
    // only means that the stream was started: it runs on after this returns, and its outcome, even
    // an unreachable provider, arrives as events.
    core::Result<core::Json> start(const std::string& id, const std::string& provider, const std::string& model,
                                   core::Json payload = chat_payload()) {
        return app.invoke(
            "gateway_chat_start",
            {{"input",
              {{"request_id", id}, {"provider_id", provider}, {"model", model}, {"payload", std::move(payload)}}}});
    }
    // The answer is null whether the id belongs to a running stream, an ended one or none, so a
    // cancel that comes too late is no error.
    void cancel(const std::string& id) { EXPECT_EQ(call("gateway_cancel", {{"requestId", id}}), nullptr); }

    // Filters the whole list of emitted events afresh on each call, so the result is a snapshot
    // that a running stream can outgrow at once.
    Seen seen(const std::string& id) {
        Seen out;
        for (const auto& event : app.shell().emitted()) {
            // The object test has to come first, because `value` throws on JSON that is no object.
            if (!event.payload.is_object() || event.payload.value("request_id", "") != id) continue;
            if (event.event == "gateway://chunk") {
                out.chunks.push_back(event.payload["chunk"]);
            } else if (event.event == "gateway://done") {
                out.terminals.push_back(std::string("done:") + (event.payload["cancelled"] == true ? "true" : "false"));
            } else if (event.event == "gateway://error") {
                out.terminals.push_back("error:" + event.payload["message"].get<std::string>());
            }
        }
        return out;
    }
    // Waits until `id` has had `terminals` terminal events and no stream of it is registered, so
    // nothing more can follow; then answers what it saw.
    Seen until_ended(const std::string& id, std::size_t terminals = 1) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            Seen now = seen(id);
            // `>=` lets a surplus terminal event through to the caller, whose exact comparison
            // then fails with the list in view, instead of waiting for the deadline. A test that
            // runs two streams under one id passes 2, or the first stream's end would satisfy the
            // count.
            if (now.terminals.size() >= terminals && !handlers::gateway::StreamRegistry::process().contains(id)) {
                return now;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // Records the failure but still returns what was seen, so the caller's own
                // comparisons run and show how far the stream got.
                ADD_FAILURE() << "stream " << id << " did not end";
                return now;
            }
            std::this_thread::yield();
        }
    }
    // Polls until the condition holds and answers false at the deadline without recording a
    // failure, so the caller has to wrap it in EXPECT_TRUE or ASSERT_TRUE. The condition is tested
    // before the clock, so it runs at least once.
    template <class Condition>
    bool eventually(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // A NULL column reads as "<null>", which the tests use for "no failure recorded".
    std::string last_error(const std::string& provider) {
        return text_of("SELECT last_error FROM byok_credentials WHERE provider_id = '" + provider + "'");
    }

    // Joins the text of the first choice of each chunk. Chunks without choices, such as one with
    // just the usage, add nothing, and neither does a delta that holds only a role.
    static std::string content_of(const std::vector<core::Json>& chunks) {
        std::string text;
        for (const core::Json& chunk : chunks) {
            if (!chunk.contains("choices") || chunk["choices"].empty()) continue;
            // The chunk is const, and operator[] on a const value requires the key to exist, so a
            // chunk with choices must have a delta too.
            const core::Json& delta = chunk["choices"][0]["delta"];
            if (delta.contains("content") && delta["content"].is_string()) text += delta["content"].get<std::string>();
        }
        return text;
    }
};

// An error in the middle of a stream does not take back what was relayed: the cases with
// "fake-error" expect their earlier chunks and then the error as the single terminal event,
// without a "done" after it.
TEST_F(ChatStream, RelaysEachWireKindToOneTerminalEvent) {
    const struct {
        const char* provider;
        const char* model;
        std::size_t chunks;
        std::string content;
        std::string terminal;
    } cases[] = {
        {"openai", "gpt-fake-mini", 3, "Hello from the fake.", "done:false"},
        {"anthropic", "claude-fake-sonnet", 3, "Hello from the fake.", "done:false"},
        // Gemini's events are separated by CR LF CR LF.
        {"google", "gemini-fake-flash", 3, "Hello from the fake.", "done:false"},
        {"openai", "fake-error", 1, "Hello", "error:The fake model failed mid-stream."},
        {"anthropic", "fake-error", 2, "Hello from the fake.", "error:Overloaded"},
        {"google", "fake-error", 1, "Hello", "error:The fake model failed mid-stream."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.model);
        // Plants an old failure, so that the "<null>" expected below proves it was cleared and not
        // merely that none was ever written.
        exec("UPDATE byok_credentials SET last_error = 'old' WHERE provider_id = '" + std::string(c.provider) + "'");
        const std::string id = "req-" + std::to_string(++n);
        const core::Result<core::Json> answer = start(id, c.provider, c.model);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        const Seen got = until_ended(id);
        EXPECT_EQ(got.chunks.size(), c.chunks);
        EXPECT_EQ(content_of(got.chunks), c.content);
        // Comparing the whole list also rules out a second terminal event.
        EXPECT_EQ(got.terminals, std::vector<std::string>{c.terminal});
        // This holds for the "fake-error" cases as well: a failure inside a stream whose head
        // succeeded is not written to the key's record.
        EXPECT_EQ(last_error(c.provider), "<null>");  // a successful head clears it
    }
    // Chunks built here carry the resolved model; events hold their members in order.
    const Seen anthropic = seen("req-2");
    EXPECT_EQ(anthropic.chunks[0]["model"], "claude-fake-sonnet");
    // Comparing the dumped text checks the order of the members along with the token counts.
    EXPECT_EQ(anthropic.chunks[0]["usage"].dump(), R"({"prompt_tokens":5,"completion_tokens":0})");
    // Each case waits for its stream to end before the next one starts, so the first "done" in the
    // list belongs to "req-1"; the loop stops there.
    for (const auto& event : app.shell().emitted()) {
        if (event.event == "gateway://done") {
            EXPECT_EQ(event.payload.dump(), R"({"request_id":"req-1","cancelled":false})");
            break;
        }
    }
    const auto request = openai_.requests().back();
    EXPECT_EQ(request.headers.find("content-type")->second, "application/json");
    EXPECT_EQ(request.headers.find("authorization")->second, std::string("Bearer ") + kKey);
    // The default of false makes a missing "stream" member fail as well.
    EXPECT_TRUE(core::parse_json(request.body)->value("stream", false));
    // The last Google case ran the model "fake-error", and for this wire kind the model stands in
    // the path.
    EXPECT_EQ(gemini_.requests().back().path, "/v1beta/models/fake-error:streamGenerateContent");
}

// One resend is the limit: both cases expect exactly two requests, even where the second is
// refused again. The first refusal emits nothing, so the page sees just the outcome of the resend.
TEST_F(ChatStream, ResendsOnceWithoutTheSamplingKeysAfterA400NamingOne) {
    testkit::Reply refused{.status = 400, .body = R"({"error":{"message":"Unsupported parameter: 'temperature'."}})"};
    testkit::Reply answered{
        .content_type = "text/event-stream",
        .chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"}};
    const struct {
        const char* name;
        // Answered in order. The second case lists one refusal and still expects two refused
        // requests, so it relies on the last reply being repeated.
        std::vector<testkit::Reply> replies;
        std::vector<std::string> terminals;
        std::string last_error;
    } cases[] = {
        {"the resend succeeds", {refused, answered}, {"done:false"}, "<null>"},
        {"the resend fails too",
         {refused},
         {"error:Provider error 400: Unsupported parameter: 'temperature'."},
         "Provider error 400: Unsupported parameter: 'temperature'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case left on the server; its two requests would otherwise spoil
        // the count below.
        openai_.server().clear();
        openai_.server().on_sequence("POST", "/v1/chat/completions", c.replies);
        core::Json payload = chat_payload(true);
        // The refusal names just the temperature, but the resend has to drop top_p too, so both
        // are sent at first.
        payload["top_p"] = 0.9;
        const std::string id = std::string("resend ") + c.name;
        ASSERT_TRUE(start(id, "openai", "gpt-fake-mini", payload));
        const Seen got = until_ended(id);
        EXPECT_EQ(got.terminals, c.terminals);
        const auto requests = openai_.requests();
        // An ASSERT, because the lines below index both requests.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(core::parse_json(requests[0].body)->contains("temperature"));
        const core::Json second = *core::parse_json(requests[1].body);
        EXPECT_FALSE(second.contains("temperature"));
        EXPECT_FALSE(second.contains("top_p"));
        EXPECT_EQ(last_error("openai"), c.last_error);
    }
}

TEST_F(ChatStream, EmitsEachEventBeforeTheProviderSendsItsNextPiece) {
    // The hold has to be in place before the start, or the fake could send its pieces before the
    // first check.
    openai_.hold_pieces();
    ASSERT_TRUE(start("ordered", "openai", "gpt-fake-mini"));
    // The fake sends four pieces: two text chunks, the usage chunk and "[DONE]".
    for (std::size_t piece = 0; piece < 3; ++piece) {
        SCOPED_TRACE(piece);
        // Lets exactly one piece out. With piece 0 released, one chunk must arrive while the
        // second piece is held; a relay that gathered the reply before emitting would show no
        // chunk here and run into the deadline.
        openai_.release_pieces(1);
        EXPECT_TRUE(eventually([&] { return seen("ordered").chunks.size() == piece + 1; }));
        EXPECT_TRUE(openai_.wait_until_held(piece + 2, kDeadline));  // the next piece is still held
        // Three chunks do not end the stream by themselves: the terminal event waits for what
        // follows the usage chunk.
        EXPECT_TRUE(seen("ordered").terminals.empty());
    }
    // Releases the "[DONE]" piece, which gives no chunk of its own.
    openai_.release_pieces(1);
    EXPECT_EQ(until_ended("ordered").terminals, std::vector<std::string>{"done:false"});
}

TEST_F(ChatStream, ACancelEndsASilentStreamAtOnce) {
    // The planted failure serves as a signal: the moment it turns to "<null>", the relay has the
    // head and is waiting for the body.
    exec("UPDATE byok_credentials SET last_error = 'old' WHERE provider_id = 'openai'");
    openai_.hold_pieces();
    ASSERT_TRUE(start("silent", "openai", "gpt-fake-mini"));
    // The head has reached the relay once it has cleared the key's last failure.
    ASSERT_TRUE(openai_.wait_until_held(1, kDeadline));
    ASSERT_TRUE(eventually([&] { return last_error("openai") == "<null>"; }));

    // The clock starts after the head is known to have arrived, so the time measured is that of
    // the cancel and not of connecting.
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel("silent");
    // The pieces are still held, so the terminal event can come only from the cancel and not from
    // new data waking the relay.
    ASSERT_TRUE(eventually([&] { return !seen("silent").terminals.empty(); }));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
    std::cout << "cancel of a silent stream took " << took.count() << " ms\n";
    RecordProperty("cancel_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, 2000ms);

    cancel("silent");  // a second cancel, and one after the end, change nothing
    // Lets the held pieces go after the cancel, so that a chunk slipping through would show up in
    // the checks below.
    openai_.release_pieces(10);
    const Seen got = until_ended("silent");
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.terminals, std::vector<std::string>{"done:true"});
}

TEST_F(ChatStream, ACancelBeforeTheReplyHeadGivesOneDoneAndNoResend) {
    // Takes the request and keeps the connection open without sending a byte, so the stream is
    // stuck before the status line.
    testkit::RawHttpServer silent(testkit::RawReply{.bytes = "", .hold_open = true});
    save("custom", silent.base_url() + "/v1");
    // Sent with a temperature, so the single request expected below shows that a cancel is not
    // taken for a reason to resend without it.
    ASSERT_TRUE(start("headless", "custom", "some-model", chat_payload(true)));
    // Cancelling sooner could stop the stream before it had sent anything, which is a different
    // case.
    ASSERT_TRUE(silent.wait_for_requests(1, kDeadline));
    cancel("headless");
    const Seen got = until_ended("headless");
    EXPECT_EQ(got.terminals, std::vector<std::string>{"done:true"});
    EXPECT_EQ(silent.requests().size(), 1u);
    // A cancel is the page's own doing and is not recorded as a failure of the key.
    EXPECT_EQ(last_error("custom"), "<null>");
}

TEST_F(ChatStream, AReusedRequestIdStaysCancellableAfterTheFirstStreamEnds) {
    // Two providers are used so that each stream can be held and released on its own although both
    // carry the same request id.
    anthropic_.hold_pieces();
    openai_.hold_pieces();
    ASSERT_TRUE(start("reused", "anthropic", "claude-fake-sonnet"));
    ASSERT_TRUE(anthropic_.wait_until_held(1, kDeadline));
    ASSERT_TRUE(start("reused", "openai", "gpt-fake-mini"));
    // Both streams are now under way with the second start the later one, so the id stands for the
    // second stream when the first one ends.
    ASSERT_TRUE(openai_.wait_until_held(1, kDeadline));

    anthropic_.release_pieces(100);  // the first stream runs to its end
    // The first stream's end must remove just its own registration. If it removed whatever the id
    // stands for, the cancel below would find nothing and the second stream would stay held until
    // the deadline.
    ASSERT_TRUE(eventually([&] { return seen("reused").terminals.size() == 1; }));
    EXPECT_EQ(seen("reused").terminals, std::vector<std::string>{"done:false"});

    cancel("reused");  // still reaches the second stream
    const Seen got = until_ended("reused", 2);
    EXPECT_EQ(got.terminals, (std::vector<std::string>{"done:false", "done:true"}));
    EXPECT_EQ(got.chunks.size(), 3u);  // the first stream's only
}

TEST_F(ChatStream, EveryBrokenReplyEndsWithOneTerminalEvent) {
    // Ends after a header line and without the blank line, so that each case can add its own
    // Content-Length.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    const std::string chunk = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n";
    // The lengths are counted by hand and have to change with the bodies: "data: [DONE]" is 12
    // bytes, the separator 2 and "data: {" 7, which makes 21. The 5000 is far more than is sent,
    // so the body counts as broken off. Text without a closing separator is dropped, which is why
    // the unfinished "data: {" and the HTML page both end in a plain "done:false".
    const struct {
        const char* name;
        std::optional<std::string> raw;  // none: nothing listens
        std::size_t chunks;
        // Only the beginning is compared, because the transport failures go on with a detail after
        // the colon.
        std::string terminal_prefix;
    } cases[] = {
        {"nothing listens", std::nullopt, 0, "error:Could not reach the provider: "},
        {"the body breaks off", head + "Content-Length: 5000\r\n\r\n" + chunk, 1, "error:The reply stopped: "},
        {"only [DONE], and text after the last separator", head + "Content-Length: 21\r\n\r\ndata: [DONE]\n\ndata: {",
         0, "done:false"},
        {"a page instead of events", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<html></html>", 0, "done:false"},
        {"a failure status", "HTTP/1.1 503 Busy\r\nContent-Length: 22\r\n\r\n{\"message\":\"Too busy\"}", 0,
         "error:Provider error 503: Too busy"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop but outside the `if`, so the server lives until the stream has
        // ended.
        std::optional<testkit::RawHttpServer> server;
        std::string base = "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1";
        if (c.raw) {
            server.emplace(testkit::RawReply{.bytes = *c.raw});
            base = server->base_url() + "/v1";
        }
        save("custom", base);
        const std::string id = "broken-" + std::to_string(++n);
        const core::Result<core::Json> answer = start(id, "custom", "some-model");
        // Starting succeeds even when nothing listens, since the connection is made after the
        // answer; the failure has to come as an event.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        const Seen got = until_ended(id);
        EXPECT_EQ(got.chunks.size(), c.chunks);
        ASSERT_EQ(got.terminals.size(), 1u);
        EXPECT_TRUE(got.terminals[0].starts_with(c.terminal_prefix)) << got.terminals[0];
    }
}

TEST_F(ChatStream, AnEventOver8MiBEndsTheStream) {
    testkit::Reply flood{.content_type = "text/event-stream"};
    // One piece holds a complete event and the opening of a second one that is never closed by a
    // blank line.
    flood.chunks.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"before\"}}]}\n\ndata: \"");
    // Nine pieces of 1,048,576 bytes come to 9,437,184, past the 8,388,608 of 8 MiB, with no
    // separator among them, so the splitter has to give up rather than go on buffering.
    for (int i = 0; i < 9; ++i) flood.chunks.push_back(std::string(std::size_t{1} << 20, 'a'));
    openai_.server().on("POST", "/v1/chat/completions", flood);
    ASSERT_TRUE(start("flood", "openai", "gpt-fake-mini"));
    const Seen got = until_ended("flood");
    // The event that was complete before the flood is still relayed.
    EXPECT_EQ(content_of(got.chunks), "before");
    EXPECT_EQ(got.terminals, std::vector<std::string>{"error:The provider sent an event over 8 MiB."});
}

// These refusals come back as the answer to the start itself, not as events, and leave neither a
// registration nor a request behind.
TEST_F(ChatStream, RefusesBeforeAnythingIsSent) {
    core::Json pdf = chat_payload();
    pdf["messages"][0]["content"] =
        core::Json::array({{{"type", "file"}, {"file", {{"file_data", "data:application/pdf;base64,AA=="}}}}});
    const struct {
        const char* provider;
        const char* model;
        core::Json payload;
        std::string error;
    } cases[] = {
        {"duzive", "m", chat_payload(), "Duzive AI Cloud does not run through the gateway; use the managed path."},
        {"groq", "m", chat_payload(), "No key saved for Groq."},
        {"openai", "a b", chat_payload(), "Invalid model id."},
        {"openai", "gpt-fake-mini", pdf, std::string(handlers::gateway::kPdfRefusal)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const core::Result<core::Json> answer = start("refused", c.provider, c.model, c.payload);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_FALSE(handlers::gateway::StreamRegistry::process().contains("refused"));
    }
    // Two of the cases name "openai", which has a saved key and a listening fake, so an empty list
    // shows that the checks run before the connection.
    EXPECT_TRUE(openai_.requests().empty());
    EXPECT_TRUE(app.shell().emitted().empty() || seen("refused").terminals.empty());
    // Cancelling an id that was not started answers null and must not invent a "done" event.
    cancel("never-started");
    EXPECT_TRUE(seen("never-started").terminals.empty());
}

// Every cut of a reply into two pieces, and byte by byte, gives the same events.
TEST(ChatEventSplitting, GivesTheSameEventsWhereverThePiecesAreCut) {
    // Blank lines beyond the separator produce no empty events and do not stick to the next one,
    // while a single line break stays inside its event, as before "id: 2". A comment counts as an
    // event at this stage. The invalid byte FF becomes U+FFFD, the bytes EF BF BD. Its literal is
    // written in two parts because a hex escape would otherwise swallow the "b" that follows.
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string> events;
    } cases[] = {
        {"LF LF",
         "event: a\ndata: {\"t\":\"h\xC3\xA9llo \xE2\x82\xAC\"}\n\n\n\ndata: {\"t\":\"\xF0\x9F\x98\x80\"}\n\n"
         ": comment\n\ndata: [DONE]\n\ndata: tail without end",
         {"event: a\ndata: {\"t\":\"h\xC3\xA9llo \xE2\x82\xAC\"}", "data: {\"t\":\"\xF0\x9F\x98\x80\"}", ": comment",
          "data: [DONE]"}},
        {"CR LF CR LF",
         "data: {\"t\":\"h\xC3\xA9llo\"}\r\n\r\n\r\ndata: {\"t\":\"\xF0\x9F\x98\x80\"}\r\nid: 2\r\n\r\ndata: "
         "[DONE]\r\n\r\ntail",
         {"data: {\"t\":\"h\xC3\xA9llo\"}", "data: {\"t\":\"\xF0\x9F\x98\x80\"}\r\nid: 2", "data: [DONE]"}},
        {"an invalid byte",
         "data: a\xFF"
         "b\n\n",
         {"data: a\xEF\xBF\xBD"
          "b"}},
    };
    // Feeds the pieces through the decoder and then the splitter. Both are new for each call, as
    // they hold unfinished input between pieces: what one cut left behind must not reach the next.
    const auto split = [](const std::vector<std::string_view>& pieces) {
        // Comes before the splitter, so that a character cut in half is held back until it is
        // whole. The euro sign is E2 82 AC; a cut after E2 must not turn it into replacement
        // characters.
        net::Utf8StreamDecoder decoder;
        net::EventSplitter splitter = handlers::gateway::chat_event_splitter();
        std::vector<std::string> events;
        for (std::string_view piece : pieces) {
            for (std::string& event : splitter.feed(decoder.feed(piece))) events.push_back(std::move(event));
        }
        return events;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pieces are views into the case's reply, which outlives them, so nothing is copied
        // while cutting.
        const std::string_view text(c.reply);
        EXPECT_EQ(split({text}), c.events);
        // Runs from 0 to the full length inclusive, so an empty first piece and an empty last
        // piece are tried as well.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(split({text.substr(0, cut), text.substr(cut)}), c.events) << "cut at " << cut;
        }
        std::vector<std::string_view> bytes;
        // Byte by byte, CR LF CR LF arrives over four feeds and a four-byte character over four
        // more, which a single cut cannot produce.
        for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
        EXPECT_EQ(split(bytes), c.events);
    }
}

}  // namespace
