// Remote embeddings against the OpenAI-compatible fake provider with an embeddings route added:
// row order, fitting, failures with their exact texts, the fallback model, and a canary key that
// must never reach an error text or the log.
#include "handlers/embedding/remote_embedding.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "fakes/provider_fakes.h"
#include "kit/scoped_env.h"

namespace {

using handlers::embedding::choose_remote_embedding;
using handlers::embedding::embed_texts_remote;
using handlers::embedding::embed_texts_remote_with_fallback;
using testkit::Reply;

// The fake provider accepts this string, its error replies quote it, and the last remote test
// searches the errors and the log for it. All of them must use the same value, or the search would
// prove nothing.
const std::string kKey = "sk-or-canary-5e8d1c0b7a9f3e2d";

// Builds one entry of the reply's "data" array: the same value repeated length times. The index is
// passed in rather than taken from the position in the array, so a test can send rows out of
// order.
core::Json row(std::size_t index, std::size_t length, float value) {
    return {{"object", "embedding"}, {"embedding", std::vector<float>(length, value)}, {"index", index}};
}

// The fake answers each model from this table; a model not in it is refused with 400 quoting the key.
class RemoteEmbedding : public ::testing::Test {
protected:
    // The handler decides in a fixed order: first the key, then the model's entry in the table,
    // then the 400 for a model without one. A test therefore only sets up the replies it wants to
    // succeed or to fail in a special way.
    void SetUp() override {
        provider.server().on("POST", "/api/v1/embeddings", [this](const testkit::RecordedRequest& request) {
            const std::string auth = testkit::header_value(request, "authorization");
            // A wrong key is refused before the body is read, so such a request gets 401 whatever
            // model it names. The reply repeats the whole authorization header, which puts the
            // caller's own key into the error body.
            if (auth != "Bearer " + kKey) {
                return testkit::json_reply(401, {{"error", {{"message", "No auth credentials found for " + auth}}}});
            }
            const auto body = core::parse_json(request.body);
            // A body that does not parse, or that has no model, gives the empty name and so ends
            // in the 400 below unless the table has an entry for it.
            const std::string model = body ? body->value("model", "") : "";
            // Pairs with the lock a test takes when it adds a reply after requests have already
            // been served.
            std::lock_guard lock(mutex);
            if (auto found = replies.find(model); found != replies.end()) return found->second;
            return testkit::json_reply(400, {{"error", {{"message", model + " is not a model for key " + kKey}}}});
        });
    }

    // Copies the requests for the embeddings route and keeps their order, so sent[4] is the fifth
    // embedding request of the test. Requests to other paths of the fake are left out of the
    // counts.
    std::vector<testkit::RecordedRequest> embedding_requests() const {
        std::vector<testkit::RecordedRequest> out;
        for (auto& r : provider.requests())
            if (r.path == "/api/v1/embeddings") out.push_back(r);
        return out;
    }

    testkit::FakeProvider provider{testkit::WireKind::openai, kKey};
    // Must come after the provider, whose address it reads. Members go in reverse order, so this
    // one also ends while the provider still exists.
    testkit::ScopedEnv url{"DOZEZAVIV_OPENROUTER_EMBEDDINGS_URL", provider.server().base_url()};
    std::mutex mutex;
    // Keyed by the exact model id in the request body. Tests fill it before the call that needs
    // the entry.
    std::map<std::string, Reply> replies;
};

// The three rows cover the three ways of fitting: 1536 values are cut, 384 stay as they are and
// 100 are padded. Each row has its own value, so a row in the wrong place shows as a wrong number.
TEST_F(RemoteEmbedding, SortsRowsByIndexAndFitsThemTo384) {
    // The rows arrive as 2, 0, 1 and must come back as 0, 1, 2, matching the order of the input
    // texts.
    replies["m/good"] = testkit::json_reply(200, {{"data", {row(2, 100, 2.0f), row(0, 1536, 0.5f), row(1, 384, 1.0f)}},
                                                  {"model", "m/good"}});
    auto vectors = embed_texts_remote(kKey, {"zero", "one", "two"}, "m/good");
    ASSERT_TRUE(vectors) << vectors.error();
    ASSERT_EQ(vectors->size(), 3u);
    // Cutting keeps the values as sent. Scaling the 384 values to unit length would turn each 0.5
    // into about 0.051 and fail here.
    EXPECT_EQ((*vectors)[0], std::vector<float>(384, 0.5f));
    EXPECT_EQ((*vectors)[1], std::vector<float>(384, 1.0f));
    // The expected third vector is 100 values of 2.0 followed by 284 zeros.
    std::vector<float> padded(100, 2.0f);
    padded.resize(384, 0.0f);
    EXPECT_EQ((*vectors)[2], padded);

    const auto sent = embedding_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the order of the fields, the lack of spaces and the absence of further
    // fields are all part of what is checked.
    EXPECT_EQ(sent[0].body, R"({"model":"m/good","input":["zero","one","two"]})");
    EXPECT_EQ(testkit::header_value(sent[0], "authorization"), "Bearer " + kKey);
    EXPECT_EQ(testkit::header_value(sent[0], "content-type"), "application/json");
}

// Each case sends one text and compares the whole error. When the service refuses, the error holds
// the status and the reply body with the caller's key cut out, which is why the quoted messages
// end in "Bearer " or "for key " with nothing after it.
TEST_F(RemoteEmbedding, FailuresHaveTheirTexts) {
    replies["m/no-index"] = testkit::json_reply(200, {{"data", {{{"embedding", {1.0, 2.0}}}}}});
    replies["m/empty"] = testkit::json_reply(200, {{"data", core::Json::array()}});
    replies["m/no-data"] = testkit::json_reply(200, {{"object", "list"}});
    replies["m/not-json"] = testkit::closing(Reply{200, "<html>"});
    struct Case {
        std::string key;
        std::string model;
        std::string error;
    };
    // The first case names m/good although the table has no such entry here: the key is refused
    // first. It also shows that the key removed is the one passed to the call, since the reply
    // quoted sk-wrong and not the fixture's key. The last case is a valid 200 reply whose empty
    // list still counts as a failure.
    const Case cases[] = {
        {"sk-wrong", "m/good", "OpenRouter embedding request failed (401 Unauthorized): "
                               R"({"error":{"message":"No auth credentials found for Bearer "}})"},
        {kKey, "m/unknown", "OpenRouter embedding request failed (400 Bad Request): "
                            R"({"error":{"message":"m/unknown is not a model for key "}})"},
        {kKey, "m/no-index", "Failed to parse OpenRouter embedding response: missing field `index` in row 0"},
        {kKey, "m/no-data", "Failed to parse OpenRouter embedding response: missing field `data`"},
        {kKey, "m/not-json", "Failed to parse OpenRouter embedding response: "},
        {kKey, "m/empty", "OpenRouter embedding response returned no vectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto vectors = embed_texts_remote(c.key, {"text"}, c.model);
        ASSERT_FALSE(vectors);
        // Only the start is fixed for this model. What follows the prefix is the parser's own
        // wording, so it is left open.
        if (c.model == "m/not-json") {
            EXPECT_TRUE(vectors.error().starts_with(c.error)) << vectors.error();
        } else {
            EXPECT_EQ(vectors.error(), c.error);
        }
    }
}

TEST_F(RemoteEmbedding, AnUnreachableServiceIsATransportFailure) {
    // Takes the place of the fixture's address for the length of this test, pointing the call at a
    // port where nothing listens.
    testkit::ScopedEnv closed("DOZEZAVIV_OPENROUTER_EMBEDDINGS_URL", "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    auto vectors = embed_texts_remote(kKey, {"text"}, "m/good");
    ASSERT_FALSE(vectors);
    // The colon right after "failed" sets this apart from a refusal, which reads "failed (400 Bad
    // Request): " because a status did arrive.
    EXPECT_TRUE(vectors.error().starts_with("OpenRouter embedding request failed: ")) << vectors.error();
}

// The table is empty, so a request for either model would come back as a 400 and make the call
// fail. Success with no vectors, together with the empty request list, shows that both functions
// return early.
TEST_F(RemoteEmbedding, AnEmptyListSendsNothing) {
    auto vectors = embed_texts_remote(kKey, {}, "m/good");
    ASSERT_TRUE(vectors);
    EXPECT_TRUE(vectors->empty());
    auto fallback = embed_texts_remote_with_fallback(kKey, {}, "m/unknown");
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->vectors.empty());
    EXPECT_TRUE(embedding_requests().empty());
}

// The request count grows across the three parts: 1 when the fallback is asked for directly, 3
// after both models fail, 5 after the rescue. A part added or moved changes the later numbers.
TEST_F(RemoteEmbedding, FallsBackOnceToTheFixedModel) {
    const std::string fallback = handlers::embedding::kFallbackRemoteModel;
    const std::string first_error = "OpenRouter embedding request failed (400 Bad Request): "
                                    R"({"error":{"message":"m/unknown is not a model for key "}})";
    // Spells out the fallback model's id, so a change of the constant has to be made here and in
    // the joined text below as well.
    const std::string fallback_error = "OpenRouter embedding request failed (400 Bad Request): "
                                       R"({"error":{"message":"openai/text-embedding-3-small is not a model for key "}})";

    // The fallback itself failing: its own text, one request.
    auto own = embed_texts_remote_with_fallback(kKey, {"a"}, fallback);
    // The model asked for is already the fallback, so it is not tried a second time and the error
    // has no "; fallback model" part.
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), fallback_error);
    EXPECT_EQ(embedding_requests().size(), 1u);

    // Both failing: both texts joined, two more requests.
    auto both = embed_texts_remote_with_fallback(kKey, {"a"}, "m/unknown");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), first_error + "; fallback model openai/text-embedding-3-small failed: " + fallback_error);
    EXPECT_EQ(embedding_requests().size(), 3u);

    // The fallback answering: its vectors and its id.
    {
        // Requests have been served by now, so the table is changed under the same lock the
        // handler takes.
        std::lock_guard lock(mutex);
        replies[fallback] = testkit::json_reply(200, {{"data", {row(0, 384, 3.0f)}}});
    }
    auto rescued = embed_texts_remote_with_fallback(kKey, {"a"}, "m/unknown");
    ASSERT_TRUE(rescued) << rescued.error();
    // The result names the model that made the vectors, not the one the caller asked for.
    EXPECT_EQ(rescued->model, fallback);
    EXPECT_EQ(rescued->vectors, (std::vector<std::vector<float>>{std::vector<float>(384, 3.0f)}));
    const auto sent = embedding_requests();
    ASSERT_EQ(sent.size(), 5u);
    // sent[3] is the refused request for m/unknown and sent[4] the one that was answered.
    EXPECT_EQ(core::parse_json(sent[4].body)->at("model"), fallback);
}

TEST_F(RemoteEmbedding, TheKeyNeverReachesAnErrorTextOrTheLog) {
    std::vector<std::string> logged;
    std::mutex log_mutex;
    // Collects each forwarded message under a lock of its own, because messages may come from more
    // than one thread. The level and the second argument are not kept.
    core::log::set_forwarder([&](core::log::Level, std::string_view, std::string_view message) {
        std::lock_guard lock(log_mutex);
        logged.emplace_back(message);
    });
    // A failure whose body is not JSON, so the key has to be removed from plain text too.
    replies["m/echo-html"] = testkit::closing(Reply{500, "<pre>" + kKey + "</pre>", "text/html"});
    std::vector<std::string> errors;
    // The first two models fail and then the fallback fails as well, so their errors join two
    // texts. The third is the fallback itself and gives one text.
    for (const char* model : {"m/unknown", "m/echo-html", handlers::embedding::kFallbackRemoteModel}) {
        auto result = embed_texts_remote_with_fallback(kKey, {"text"}, model);
        ASSERT_FALSE(result);
        errors.push_back(result.error());
    }
    // Stops the collecting before the list is read without its lock.
    core::log::set_forwarder({});
    // With an empty log the search below would pass without having looked at anything.
    ASSERT_FALSE(logged.empty());
    for (const std::string& text : errors) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    for (const std::string& text : logged) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    // errors[1] belongs to m/echo-html. The empty pre element shows that the body was quoted with
    // the key taken out, rather than left out altogether.
    EXPECT_NE(errors[1].find("<pre></pre>"), std::string::npos) << errors[1];
}

// Spaces around the key, the label and the model name are cut: "  openrouter:  m/x  " with "  key
// \n" gives "key" and "m/x". The prefix is matched in lower case only, and a blank key or a blank
// model name after the prefix means no choice.
TEST(ChooseRemoteEmbedding, PicksTheRemoteServiceOnlyForAnOpenRouterLabelWithAKey) {
    struct Case {
        std::string key;
        std::optional<std::string> label;
        std::optional<std::pair<std::string, std::string>> choice;
    };
    const Case cases[] = {
        {"key", "openrouter:openai/text-embedding-3-large", std::pair{"key", "openai/text-embedding-3-large"}},
        {"  key \n", "  openrouter:  m/x  ", std::pair{"key", "m/x"}},
        {"key", "sprig/all-MiniLM-L6-v2", std::nullopt},
        {"key", std::nullopt, std::nullopt},
        {"key", "", std::nullopt},
        {"key", "openrouter:   ", std::nullopt},
        {"key", "OpenRouter:m/x", std::nullopt},
        {"", "openrouter:m/x", std::nullopt},
        {" \t", "openrouter:m/x", std::nullopt},
    };
    for (const Case& c : cases) {
        // Keeps a missing label apart from an empty one. The view points into the case table,
        // which outlives the call.
        auto choice = choose_remote_embedding(c.key, c.label ? std::optional<std::string_view>(*c.label) : std::nullopt);
        SCOPED_TRACE(c.label.value_or("(none)") + " / " + c.key);
        // Has to stop the test on a mismatch, because the lines below read the expected pair
        // without checking that it is there.
        ASSERT_EQ(choice.has_value(), c.choice.has_value());
        if (choice) {
            EXPECT_EQ(choice->api_key, c.choice->first);
            EXPECT_EQ(choice->model, c.choice->second);
        }
    }
}

}  // namespace
