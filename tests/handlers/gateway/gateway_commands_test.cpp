// The gateway's credential and model-list commands through the dispatcher, against the fake
// providers on loopback and a real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "fakes/provider_fakes.h"
#include "handlers/gateway/credentials.h"
#include "net/http_client.h"
#include "handlers/content_test_support.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"

namespace {

using testkit::FakeProvider;
using testkit::WireKind;

// Drives the credential, selection and model-list commands against fake providers and checks both
// the replies and the rows left in `byok_credentials`. The fixture starts one fake per wire kind
// and points the default provider addresses at them, so a saved key without a base address talks
// to loopback. Tests change a fake's route, or add servers of their own under the `custom`
// provider, to produce failures. The last two tests go beyond the commands: one calls the chat
// target resolver directly on the store, the other checks the chat replies of the fakes
// themselves.
constexpr const char* kKey = "sk-test-key-abcd1234";

std::vector<std::string> ids_of(const core::Json& array, const char* member = "id") {
    std::vector<std::string> out;
    // Each element must hold `member` as a string: `operator[]` on a const object does not insert
    // a missing key, and `get` throws on another type.
    for (const core::Json& item : array) out.push_back(item[member].get<std::string>());
    return out;
}

class GatewayCommands : public handlers_test::ContentTest {
protected:
    // The fakes are declared ahead of the overrides below because those read the addresses of
    // servers that must already be running.
    FakeProvider openai_{WireKind::openai, kKey};
    FakeProvider anthropic_{WireKind::anthropic, kKey};
    FakeProvider gemini_{WireKind::gemini, kKey};
    testkit::ScopedEnv openai_env_{"DOZEZAVIV_GATEWAY_OPENAI_URL", openai_.base_url()};
    testkit::ScopedEnv anthropic_env_{"DOZEZAVIV_GATEWAY_ANTHROPIC_URL", anthropic_.base_url()};
    testkit::ScopedEnv google_env_{"DOZEZAVIV_GATEWAY_GOOGLE_URL", gemini_.base_url()};
    testkit::ScopedEnv referer_env_{"DOZEZAVIV_GATEWAY_REFERER_URL", "https://referer.example"};

    core::Json save(const std::string& provider, const std::string& key,
                    const std::optional<std::string>& base_url = std::nullopt) {
        core::Json args{{"providerId", provider}, {"apiKey", key}};
        // Without an address the member is left out altogether, which is how a save asks for the
        // provider's default.
        if (base_url) args["baseUrl"] = *base_url;
        return call("gateway_save_credential", args);
    }
    core::Result<core::Json> list_models(const std::string& provider) {
        // Returns the raw result, since many tests need the error text of a failed list.
        return app.invoke("gateway_list_models", {{"providerId", provider}});
    }
    core::Json test_key(const std::string& provider, std::optional<std::string> key = std::nullopt,
                        std::optional<std::string> base_url = std::nullopt) {
        core::Json args{{"providerId", provider}};
        if (key) args["apiKey"] = *key;
        if (base_url) args["baseUrl"] = *base_url;
        return call("gateway_test_credential", args);
    }
};

TEST_F(GatewayCommands, AFreshInstallationShowsTheCatalogueAndNoKeys) {
    const core::Json state = call("gateway_state");
    EXPECT_EQ(state.size(), 4u);
    EXPECT_EQ(state["available"].size(), 9u);
    // The override replaces the address the catalogue shows for the third entry, google.
    EXPECT_EQ(state["available"][2]["base_url"], gemini_.base_url());
    EXPECT_EQ(state["connected"], core::Json::array());
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], nullptr);
}

TEST_F(GatewayCommands, SavesTestsAndListsAKeyOfEachWireKind) {
    const struct {
        const char* provider;
        FakeProvider* fake;
        std::vector<std::string> models;
    } cases[] = {
        {"openai", &openai_, {"gpt-fake-mini", "gpt-fake-vision", "fake-error"}},
        {"anthropic", &anthropic_, {"claude-fake-sonnet", "claude-fake-haiku"}},
        {"google", &gemini_, {"gemini-fake-flash", "gemini-fake-pro"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // The blanks and the line break must be trimmed before the key is used: the suffix would
        // otherwise end in a line break.
        const core::Json state = save(c.provider, std::string("  ") + kKey + "\n");
        core::Json connected;
        for (const core::Json& entry : state["connected"]) {
            if (entry["id"] == c.provider) connected = entry;
        }
        // Comparing dumps also pins the order of the members. The label is copied from the reply,
        // so this does not check its text.
        EXPECT_EQ(connected.dump(), core::Json({{"id", c.provider},
                                                {"label", connected["label"]},
                                                {"kind", c.provider == std::string("google") ? "gemini" : c.provider},
                                                {"base_url", c.fake->base_url()},
                                                {"key_suffix", "1234"},
                                                {"last_error", nullptr}})
                                        .dump());
        // At rest: ciphertext, a 12-byte nonce and the suffix; nothing else holds the key.
        const std::string where = " FROM byok_credentials WHERE provider_id = '" + std::string(c.provider) + "'";
        // Twelve nonce bytes make 16 base64 characters. The address column stays null although the
        // state shows an address: the default is filled in on reading, so the row follows a
        // changed default.
        EXPECT_EQ(text_of("SELECT length(nonce) || '|' || key_suffix || '|' || (base_url IS NULL) || '|' || "
                          "(last_error IS NULL)" + where),
                  "16|1234|1|1");
        EXPECT_EQ(text_of("SELECT instr(ciphertext, 'abcd') + instr(nonce, 'abcd')" + where), "0");
        // Trimming shows here too: 20 + 16 = 36 bytes make 48 characters, whereas the pasted 23
        // bytes would give 39 and so 52.
        EXPECT_EQ(text_of("SELECT length(ciphertext)" + where), "48");  // base64 of 20 key bytes and the 16-byte tag

        const core::Json tested = test_key(c.provider);
        EXPECT_EQ(tested["ok"], true);
        EXPECT_EQ(tested["message"], "Connected. " + std::to_string(c.models.size()) + " models available.");
        EXPECT_EQ(tested["models"], c.models.size());
        // A loopback call can finish within the same millisecond, so zero is a valid latency.
        EXPECT_GE(tested["latency_ms"].get<std::int64_t>(), 0);

        const core::Result<core::Json> models = list_models(c.provider);
        ASSERT_TRUE(models) << models.error();
        EXPECT_EQ(ids_of(*models), c.models);
    }
    // What each wire kind was sent.
    const auto openai_request = openai_.requests().back();
    EXPECT_EQ(openai_request.target, "/v1/models");
    EXPECT_EQ(openai_request.headers.find("authorization")->second, std::string("Bearer ") + kKey);
    EXPECT_EQ(openai_request.headers.find("http-referer")->second, "https://referer.example");
    EXPECT_EQ(openai_request.headers.find("x-title")->second, "Duzive");
    const auto anthropic_request = anthropic_.requests().back();
    EXPECT_EQ(anthropic_request.headers.find("x-api-key")->second, kKey);
    EXPECT_EQ(anthropic_request.headers.find("anthropic-version")->second, "2023-06-01");
    EXPECT_EQ(anthropic_request.headers.count("authorization"), 0u);
    const auto gemini_request = gemini_.requests().back();
    // This wire kind carries the key in the query alone, hence the check below that neither key
    // header is present.
    EXPECT_EQ(gemini_request.target, std::string("/v1beta/models?key=") + kKey);
    EXPECT_EQ(gemini_request.headers.count("authorization") + gemini_request.headers.count("x-api-key"), 0u);

    // The entries as the page receives them.
    const core::Json openai_models = *list_models("openai");
    // An unknown context length or missing vision support leaves the member out; it is not sent as
    // null or false.
    EXPECT_EQ(openai_models[0].dump(), R"({"id":"gpt-fake-mini","name":"gpt-fake-mini"})");
    EXPECT_EQ(openai_models[1].dump(),
              R"({"id":"gpt-fake-vision","name":"GPT Fake Vision","context_length":128000,"vision":true})");
    EXPECT_EQ((*list_models("anthropic"))[0].dump(), R"({"id":"claude-fake-sonnet","name":"Claude Fake Sonnet","vision":true})");
    EXPECT_EQ((*list_models("google"))[0].dump(),
              R"({"id":"gemini-fake-flash","name":"Gemini Fake Flash","context_length":1048576,"vision":true})");
}

TEST_F(GatewayCommands, SavingRefusesWhatCannotBeStoredAndReplacesAnEarlierKey) {
    const struct {
        core::Json args;
        std::string error;
    } refusals[] = {
        {{{"providerId", "OpenAI"}, {"apiKey", kKey}}, "Unknown provider: OpenAI"},
        {{{"providerId", "duzive"}, {"apiKey", kKey}}, "Unknown provider: duzive"},
        {{{"providerId", "openai"}, {"apiKey", "  \t "}}, "Paste a key first."},
        {{{"providerId", "custom"}, {"apiKey", kKey}}, "Custom / self-hosted gateway needs a base URL."},
        {{{"providerId", "custom"}, {"apiKey", kKey}, {"baseUrl", "   "}}, "Custom / self-hosted gateway needs a base URL."},
    };
    // Ids are matched by exact case, `duzive` takes no key although it can be selected, and blank
    // text counts as missing.
    for (const auto& r : refusals) EXPECT_EQ(rejection("gateway_save_credential", r.args), r.error) << r.args.dump();
    // A refusal must come before any write, so no partial row is left.
    EXPECT_EQ(count_of("byok_credentials"), 0);

    // The outer blanks go but the trailing slash stays in the stored text.
    save("openai", "sk-first-1111", " http://127.0.0.1:1/v1/ ");
    EXPECT_EQ(text_of("SELECT base_url FROM byok_credentials"), "http://127.0.0.1:1/v1/");
    exec("UPDATE byok_credentials SET last_error = 'old failure'");
    // A save replaces the whole row: leaving out the address drops the earlier one and returns to
    // the default, and the old failure goes with the old key.
    const core::Json state = save("openai", "sk-second-2222");
    ASSERT_EQ(state["connected"].size(), 1u);
    EXPECT_EQ(state["connected"][0]["key_suffix"], "2222");
    EXPECT_EQ(state["connected"][0]["last_error"], nullptr);
    EXPECT_EQ(state["connected"][0]["base_url"], openai_.base_url());
    // Image keys of the account never show as connected chat providers.
    exec("INSERT INTO byok_credentials (license_key, provider_id, ciphertext, nonce, key_suffix) "
         "SELECT license_key, 'image:openai', ciphertext, nonce, '9999' FROM byok_credentials");
    EXPECT_EQ(ids_of(call("gateway_state")["connected"]), (std::vector<std::string>{"openai"}));
}

TEST_F(GatewayCommands, SelectingAndDeletingKeepTheChoiceConsistent) {
    EXPECT_EQ(rejection("gateway_select_provider", {{"providerId", "openai"}}), "Save a key for that provider first.");
    EXPECT_EQ(rejection("gateway_select_provider", {{"providerId", "nope"}}), "Unknown provider: nope");
    // The managed provider can be chosen without a stored key.
    EXPECT_EQ(call("gateway_select_provider", {{"providerId", "duzive"}})["selected"], "duzive");
    save("openai", kKey);
    save("groq", kKey);
    // Marks both rows, so the checks below show that selecting clears the failure of the selected
    // provider and leaves the other one alone.
    exec("UPDATE byok_credentials SET last_error = 'failed before'");
    core::Json state = call("gateway_select_provider", {{"providerId", "openai"}, {"model", "gpt-fake-mini"}});
    EXPECT_EQ(state["selected"], "openai");
    EXPECT_EQ(state["model"], "gpt-fake-mini");
    EXPECT_EQ(text_of("SELECT last_error FROM byok_credentials WHERE provider_id = 'openai'"), "<null>");
    EXPECT_EQ(text_of("SELECT last_error FROM byok_credentials WHERE provider_id = 'groq'"), "failed before");

    // Deleting a key that is not selected leaves provider and model as they are. Deleting the
    // selected one falls back to `duzive` and clears the model, so the selection does not point at
    // a provider without a key.
    state = call("gateway_delete_credential", {{"providerId", "groq"}});
    EXPECT_EQ(state["selected"], "openai");
    EXPECT_EQ(state["model"], "gpt-fake-mini");
    state = call("gateway_delete_credential", {{"providerId", "openai"}});
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], nullptr);
    EXPECT_EQ(state["connected"], core::Json::array());
    // Deleting what is not there is no error.
    EXPECT_EQ(call("gateway_delete_credential", {{"providerId", "not-a-provider"}})["selected"], "duzive");
}

TEST_F(GatewayCommands, TestsAPastedKeyWithoutStoringItAndRecordsFailuresOnTheStoredKey) {
    EXPECT_EQ(rejection("gateway_test_credential", {{"providerId", "openai"}}), "No key saved for OpenAI.");
    EXPECT_EQ(rejection("gateway_test_credential", {{"providerId", "google"}}), "No key saved for Google Gemini.");
    EXPECT_EQ(rejection("gateway_test_credential", {{"providerId", "duzive"}, {"apiKey", kKey}}), "Unknown provider: duzive");
    EXPECT_EQ(test_key("openai", kKey)["ok"], true);
    // The passing test of a pasted key must not create a row.
    EXPECT_EQ(count_of("byok_credentials"), 0);

    save("anthropic", "sk-wrong-0000");
    core::Json tested = test_key("anthropic");
    EXPECT_EQ(tested["ok"], false);
    EXPECT_EQ(tested["message"], "The provider rejected this key.");
    EXPECT_EQ(tested["models"], 0);
    // The failure is written to the row as well as returned, so the page can show it later.
    EXPECT_EQ(call("gateway_state")["connected"][0]["last_error"], "The provider rejected this key.");
    // A pasted key's failure is recorded on the stored row too; its success clears it.
    tested = test_key("anthropic", "sk-other-1111");
    EXPECT_EQ(tested["message"], "The provider rejected this key.");
    // The stored key is still the wrong one. A null `last_error` therefore tells only that the
    // latest test passed, not that the stored key works.
    EXPECT_EQ(test_key("anthropic", kKey)["ok"], true);
    EXPECT_EQ(text_of("SELECT last_error FROM byok_credentials"), "<null>");
    // A pasted base address counts only with a pasted key.
    EXPECT_EQ(test_key("anthropic", kKey, "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1")["ok"], false);
    // Only the beginning is compared, because the rest of the text comes from the transport.
    EXPECT_EQ(test_key("openai", kKey, "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1")["message"]
                  .get<std::string>()
                  .rfind("Could not reach the provider: ", 0),
              0u);

    // A long failure is stored on one line, cut at 140 characters; the page still sees it whole.
    const std::string long_detail = "line one\n" + std::string(300, 'z');
    // Replaces the fake's own route and with it the key check, so the wrong stored key now gets
    // this 500 instead of a rejection.
    anthropic_.server().on("GET", "/v1/models", testkit::Reply{500, core::Json{{"error", {{"message", long_detail}}}}.dump()});
    tested = test_key("anthropic");
    EXPECT_EQ(tested["message"], "Provider error 500: " + long_detail);
    const std::string stored = call("gateway_state")["connected"][0]["last_error"];
    // The prefix takes 20 characters and `line one ` 9, with the line break turned into a blank,
    // so 111 of the 300 letters fit within 140. The ellipsis is added after the cut and does not
    // count towards it.
    EXPECT_EQ(stored, ("Provider error 500: line one " + std::string(300, 'z')).substr(0, 140) + "\u2026");
    // A refused picture is stored as the text-only notice.
    anthropic_.server().on("GET", "/v1/models",
                           testkit::Reply{400, R"({"error":{"message":"Image input is not supported for this model"}})"});
    // The reply is not looked at here; the stored text is the notice itself and holds nothing of
    // the provider's wording.
    test_key("anthropic");
    EXPECT_EQ(text_of("SELECT last_error FROM byok_credentials"),
              "This model reads text only \u2014 it cannot take a picture. Pick a model marked \"Reads pictures\".");
}

TEST_F(GatewayCommands, MapsEveryKindOfFailedModelListToItsMessage) {
    testkit::FakeHttpServer custom;
    save("custom", kKey, custom.base_url() + "/v1");
    const std::string html = "<html><body>" + std::string(4974, 'e') + "</body></html>";
    // 12 + 4974 + 14 characters. The body must stay under the cap of 6000 set below, so that the
    // reply is read in full and its first 200 characters are quoted, while the 7000-byte body goes
    // over the cap and yields no detail.
    ASSERT_EQ(html.size(), 5000u);
    // Set while the app is already running, so the limit has to be read when a command runs and
    // not once at the start.
    testkit::ScopedEnv cap("DOZEZAVIV_GATEWAY_ERROR_BODY_MAX_BYTES", "6000");
    const struct {
        testkit::Reply reply;
        std::string error;
    } cases[] = {
        {{404, R"({"error":{"message":"The model list is gone"}})"}, "This provider has no such model (The model list is gone). Pick another model."},
        {{404, R"({"error":{"message":"nothing here"}})"}, "Not found at that address (404). Check the base URL."},
        {{500, html, "text/html"}, "Provider error 500: " + html.substr(0, 200)},
        {{401, "{}"}, "The provider rejected this key."},
        {{403, "{}"}, "The provider rejected this key."},
        {{429, "{}"}, "The provider is rate limiting this key."},
        {{400, R"({"message":"top-level text"})"}, "Provider error 400: top-level text"},
        {{503, std::string(7000, 'x'), "text/plain"}, "Provider error 503: "},  // past the error cap: unreadable
        {{200, "not json"}, "Unreadable model list: Invalid JSON at line 1, column 2: syntax error while parsing value - invalid literal"},
        {{200, R"({"data":[{"id":"text-embedding-3"},{"id":"tts-1"},{"name":"no id"}]})"}, "The provider returned no chat models."},
        {{200, R"({"models":[{"id":"x"}]})"}, "The provider returned no chat models."},
        {{200, R"({"data":[{"id":")" + std::string(10000, 'm') + R"("}]})"},
         "Unreadable model list: the list is larger than 10000 bytes"},
    };
    // The last case has 10000 letters plus 20 characters of JSON around them, 10020 in all, just
    // over this limit.
    testkit::ScopedEnv list_cap("DOZEZAVIV_GATEWAY_MODEL_LIST_MAX_BYTES", "10000");
    for (const auto& c : cases) {
        custom.on("GET", "/v1/models", c.reply);
        const core::Result<core::Json> models = list_models("custom");
        ASSERT_FALSE(models) << c.reply.body.substr(0, 40);
        EXPECT_EQ(models.error(), c.error) << c.reply.status;
        // Testing the stored key must give the same words as listing, so the page shows one
        // message per failure.
        EXPECT_EQ(test_key("custom")["message"], c.error);
    }
}

TEST_F(GatewayCommands, FailsCleanlyOnBrokenAddressesRedirectsAndReplies) {
    testkit::FakeHttpServer elsewhere;  // another host: must never see a key
    // Both cut replies announce 400 bytes and carry 9. The status decides the outcome: a cut 200
    // counts as not reaching the provider, while a cut 500 keeps its status and loses only the
    // detail.
    testkit::RawHttpServer cut_ok({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"data\":["});
    testkit::RawHttpServer cut_failure({"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 400\r\n\r\n{\"error\":"});
    testkit::RawHttpServer silent({"", true});
    // Ends the wait for the silent server after half a second.
    testkit::ScopedEnv total("DOZEZAVIV_GATEWAY_TOTAL_TIMEOUT_MS", "500");
    const std::string redirect_target = "http://localhost:" + std::to_string(elsewhere.port()) + "/v1/models";
    openai_.server().on("GET", "/v1/models", testkit::Reply{302, "", "text/plain", {{"Location", redirect_target}}});
    // The redirect address holds the key in its query, so following it would hand the key to the
    // other server even with no header sent.
    gemini_.server().on("GET", "/v1beta/models",
                        testkit::Reply{302, "", "text/plain", {{"Location", redirect_target + "?key=" + kKey}}});
    save("openai", kKey);
    save("google", kKey);
    // A redirect is reported as a failure with its own status; the detail is empty because the
    // body is.
    EXPECT_EQ(list_models("openai").error(), "Provider error 302: ");
    EXPECT_EQ(list_models("google").error(), "Provider error 302: ");
    EXPECT_TRUE(elsewhere.requests().empty());

    const struct {
        std::string base_url;
        std::string error_prefix;
    } cases[] = {
        {"file:///etc/passwd", "Could not reach the provider: Unsupported URL scheme: file"},
        {"ftp://127.0.0.1/v1", "Could not reach the provider: Unsupported URL scheme: ftp"},
        {"http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1", "Could not reach the provider: "},
        {cut_ok.base_url() + "/v1", "Could not reach the provider: "},
        {cut_failure.base_url() + "/v1", "Provider error 500: "},
        {silent.base_url() + "/v1", "Could not reach the provider: "},
    };
    for (const auto& c : cases) {
        // Saving accepts any scheme; `file` and `ftp` are refused only when a request is made.
        save("custom", kKey, c.base_url);
        const core::Result<core::Json> models = list_models("custom");
        ASSERT_FALSE(models) << c.base_url;
        EXPECT_EQ(models.error().substr(0, c.error_prefix.size()), c.error_prefix) << models.error();
        // The cut failure body must add nothing, so this case is compared in full and not by its
        // beginning.
        if (c.error_prefix == "Provider error 500: ") {
            EXPECT_EQ(models.error(), c.error_prefix);
        }
    }
}

}  // namespace

namespace {

TEST_F(GatewayCommands, ResolvesTheChatTargetFromTheChatAndTheSelection) {
    namespace gw = handlers::gateway;
    const auto resolve = [&](std::optional<std::string> provider, std::optional<std::string> model) {
        // The resolver needs the account that owns the rows. With no row yet, `coalesce` gives an
        // empty account where `text_of` would give `<null>`.
        const std::string account = text_of("SELECT coalesce((SELECT license_key FROM byok_credentials LIMIT 1), '')");
        core::Result<gw::ChatTarget> target = gw::resolve_chat_target(*store, account, provider, model);
        return target ? target->credential.provider.id + "|" + target->model + "|" + target->credential.base_url
                      : target.error();
    };
    // With no provider from the chat the selection decides, and that is still `duzive`.
    EXPECT_EQ(resolve(std::nullopt, "m"), "Duzive AI Cloud does not run through the gateway; use the managed path.");
    save("openai", kKey);
    EXPECT_EQ(resolve("anthropic", "m"), "No key saved for Anthropic.");
    // Nothing has been selected yet, so there is no model to fall back on.
    EXPECT_EQ(resolve("openai", std::nullopt), "Pick a model for this provider first.");
    save("anthropic", kKey);
    call("gateway_select_provider", {{"providerId", "openai"}, {"model", "gpt-fake-mini"}});
    EXPECT_EQ(resolve(std::nullopt, std::nullopt), "openai|gpt-fake-mini|" + openai_.base_url());
    // The provider and the model fall back separately: the chat's provider wins, yet the model
    // still comes from the selection, even though it was chosen for openai.
    EXPECT_EQ(resolve("anthropic", std::nullopt), "anthropic|gpt-fake-mini|" + anthropic_.base_url());
    EXPECT_EQ(resolve("duzive", "m"), "Duzive AI Cloud does not run through the gateway; use the managed path.");
    // Four base64 characters decode to 3 bytes where a nonce has 12, so decryption stops at the
    // length check with an error and not a wrong key.
    exec("UPDATE byok_credentials SET nonce = 'AAAA' WHERE provider_id = 'openai'");
    EXPECT_EQ(resolve(std::nullopt, std::nullopt), "Stored key is unreadable: bad nonce");
}

// The fakes' chat routes answer in each wire kind's shapes, streamed and whole.
TEST(ProviderFakes, AnswerChatsInTheirWireShapes) {
    // Returns the status, a blank and the body as one string, or an empty string when the
    // transport fails, so the checks below fail with a message and do not read a missing reply.
    const auto post = [](const std::string& url, const net::Headers& headers, const std::string& body) {
        net::Request request;
        request.method = net::Method::post;
        request.url = url;
        request.headers = headers;
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body;
        net::HttpResult<net::Response> reply = net::send(request);
        EXPECT_TRUE(reply);
        return reply ? std::to_string(reply->status()) + " " + reply->body : std::string();
    };
    FakeProvider openai(WireKind::openai, kKey);
    const net::Headers bearer{{"Authorization", std::string("Bearer ") + kKey}};
    std::string reply = post(openai.base_url() + "/chat/completions", bearer, R"({"model":"gpt-fake-mini","stream":true})");
    EXPECT_TRUE(reply.starts_with("200 data: {")) << reply;
    EXPECT_NE(reply.find(R"("usage":{"prompt_tokens":5)"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("data: [DONE]\n\n"));
    // This model name makes the fake report its error as an event inside the stream, the case a
    // status check alone would miss.
    reply = post(openai.base_url() + "/chat/completions", bearer, R"({"model":"fake-error","stream":true})");
    EXPECT_NE(reply.find(R"(data: {"error":{"message":)"), std::string::npos);
    // Without `stream` the answer is one whole completion object, not events.
    EXPECT_NE(post(openai.base_url() + "/chat/completions", bearer, R"({"model":"m"})").find(R"("object":"chat.completion")"),
              std::string::npos);

    FakeProvider anthropic(WireKind::anthropic, kKey);
    // The key is right here; the request is refused for the version header alone.
    reply = post(anthropic.base_url() + "/messages", {{"x-api-key", kKey}}, R"({"model":"c","stream":true})");
    EXPECT_TRUE(reply.starts_with("400 ")) << reply;  // no version header
    reply = post(anthropic.base_url() + "/messages", {{"x-api-key", kKey}, {"anthropic-version", "2023-06-01"}},
                 R"({"model":"c","stream":true})");
    EXPECT_NE(reply.find("event: message_start\ndata: {"), std::string::npos) << reply;
    EXPECT_NE(reply.find("event: message_stop\n"), std::string::npos);

    FakeProvider gemini(WireKind::gemini, kKey);
    reply = post(gemini.base_url() + "/models/gemini-fake-flash:streamGenerateContent?alt=sse&key=" + kKey, {}, "{}");
    // This fake ends its events with CRLF pairs while the openai one uses plain line feeds, so a
    // stream reader tested against both has to accept either.
    EXPECT_NE(reply.find("}\r\n\r\ndata: {"), std::string::npos) << reply;
    EXPECT_NE(reply.find("usageMetadata"), std::string::npos);
    // A wrong key gives 400 in this wire kind, not 401.
    reply = post(gemini.base_url() + "/models/gemini-fake-flash:generateContent?alt=sse&key=wrong", {}, "{}");
    EXPECT_TRUE(reply.starts_with("400 ")) << reply;
}

}  // namespace
