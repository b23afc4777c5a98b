// Provider addresses, headers, the failure-message table and the shared request rules, as pure
// functions; the same table over real HTTP is in gateway_commands_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/provider_http.h"

namespace {

namespace gw = handlers::gateway;

// Checks the provider rules as plain calls with no server: a table of inputs goes in and the exact
// text, headers, address or rewritten request comes out. The error messages matter beyond display,
// because the resend rule searches the mapped text for the name of a sampling key. Rewording a
// message or changing what detail it carries can therefore change which requests are sent again.
TEST(ProviderHttp, MapsFailedRepliesToTheirMessages) {
    // 6 + 4987 + 7 characters make 5000, so the expected detail is the opening tag followed by 194
    // of the x's.
    const std::string html = "<html>" + std::string(4987, 'x') + "</html>";
    ASSERT_EQ(html.size(), 5000u);
    // Behind a two-byte é these show that the cut counts characters, not bytes: é plus 199 letters
    // is 200 characters but 201 bytes.
    const std::string accents(250, 'a');
    // The detail is error.message if that is a string, else a top-level message, else the body
    // itself, which is why the numeric 42 yields the raw JSON. A 404 blames the model only when
    // its message mentions one, in either case of letters; otherwise it blames the address. 401,
    // 403 and 429 ignore the body.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, R"({"error":{"message":"bad key"}})", "The provider rejected this key."},
        {403, "", "The provider rejected this key."},
        {404, R"({"error":{"message":"The model `gpt-9` does not exist"}})",
         "This provider has no such model (The model `gpt-9` does not exist). Pick another model."},
        {404, R"({"message":"Unknown MODEL name"})", "This provider has no such model (Unknown MODEL name). Pick another model."},
        {404, R"({"error":{"message":"no route"}})", "Not found at that address (404). Check the base URL."},
        {404, "<h1>Not Found</h1>", "Not found at that address (404). Check the base URL."},
        {429, R"({"error":{"message":"slow down"}})", "The provider is rate limiting this key."},
        {500, html, "Provider error 500: " + html.substr(0, 200)},
        {400, R"({"error":{"code":1},"message":"top level"})", "Provider error 400: top level"},
        {400, R"({"error":{"message":42}})", "Provider error 400: " + std::string(R"({"error":{"message":42}})")},
        {400, "", "Provider error 400: "},
        {502, "\xC3\xA9" + accents, "Provider error 502: \xC3\xA9" + accents.substr(0, 199)},
        {302, "", "Provider error 302: "},
    };
    // This key occurs in none of the bodies, so cutting it out changes nothing in this table.
    for (const auto& c : cases) EXPECT_EQ(gw::map_provider_error(c.status, c.body, "sk-unused"), c.expected) << c.status;
}

TEST(ProviderHttp, CutsTheKeyOutOfFailedRepliesBeforeTakingTheDetail) {
    const std::string key = "sk-canary-0123456789abcdef";
    // The key is removed and nothing put in its place, hence the two spaces in "key  is wrong". It
    // goes from JSON messages and from raw bodies alike.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {400, R"({"error":{"message":"key sk-canary-0123456789abcdef is wrong"}})", "Provider error 400: key  is wrong"},
        {404, R"({"message":"model for sk-canary-0123456789abcdef"})", "This provider has no such model (model for ). Pick another model."},
        {500, "<p>sk-canary-0123456789abcdef</p>", "Provider error 500: <p></p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::map_provider_error(c.status, c.body, key), c.expected) << c.body;
}

TEST(ProviderHttp, AddsTheAuthenticationHeadersOfEachKind) {
    gw::GatewaySettings settings;
    settings.referer_url = "https://site.example";
    // Joins the headers into one string, so a single comparison covers names, values and order.
    const auto text = [](const net::Headers& headers) {
        std::string out;
        for (const auto& h : headers) out += h.name + "=" + h.value + ";";
        return out;
    };
    EXPECT_EQ(text(gw::auth_headers(gw::ProviderKind::openai, "k1", settings)),
              "Authorization=Bearer k1;HTTP-Referer=https://site.example;X-Title=Duzive;");
    EXPECT_EQ(text(gw::auth_headers(gw::ProviderKind::anthropic, "k2", settings)), "x-api-key=k2;anthropic-version=2023-06-01;");
    // Gemini gets no header because its key travels in the query string, as the addresses in the
    // next test show.
    EXPECT_EQ(text(gw::auth_headers(gw::ProviderKind::gemini, "k3", settings)), "");
    // With true the whole call is limited to 20 s. With false connecting is limited to 10 s and
    // the total is left unset, so a long reply is not cut off by a total limit.
    EXPECT_EQ(gw::gateway_timeouts(true, settings).total, std::chrono::milliseconds(20000));
    EXPECT_EQ(gw::gateway_timeouts(false, settings).connect, std::chrono::milliseconds(10000));
    EXPECT_FALSE(gw::gateway_timeouts(false, settings).total);
}

TEST(ProviderHttp, BuildsChatAddressesAndRefusesModelIdsThatWouldMoveTheRequest) {
    EXPECT_EQ(*gw::chat_request_url(gw::ProviderKind::openai, "http://h/v1", "m", "k", true), "http://h/v1/chat/completions");
    EXPECT_EQ(*gw::chat_request_url(gw::ProviderKind::anthropic, "http://h/v1", "m", "k", false), "http://h/v1/messages");
    // For Gemini the model is part of the path and the last argument picks the method: false gives
    // generateContent, true gives streamGenerateContent. Both carry alt=sse.
    EXPECT_EQ(*gw::chat_request_url(gw::ProviderKind::gemini, "http://h/v1beta", "gemini-2.5-flash", "K", false),
              "http://h/v1beta/models/gemini-2.5-flash:generateContent?alt=sse&key=K");
    // The slash inside the model id stays a path separator and is not escaped, which is why dot
    // segments have to be refused below.
    EXPECT_EQ(*gw::chat_request_url(gw::ProviderKind::gemini, "http://h/v1beta", "tunedModels/x-1", "K", true),
              "http://h/v1beta/models/tunedModels/x-1:streamGenerateContent?alt=sse&key=K");
    EXPECT_EQ(gw::models_url(gw::ProviderKind::gemini, "http://h/v1beta", "K"), "http://h/v1beta/models?key=K");
    EXPECT_EQ(gw::models_url(gw::ProviderKind::anthropic, "http://h/v1", "K"), "http://h/v1/models");

    // Each id would change or break the address: ? and # start a query or fragment, a segment of
    // one or two dots climbs or vanishes, also when percent-encoded, and blanks, backslashes and
    // control characters do not belong in a path.
    for (const char* model : {"", "a b", "a\tb", "x?y", "x#y", "x\\y", "../../evil", "a/../b", "..", "%2e%2E/x",
                              "a/./b", "line\nbreak", "del\x7f"}) {
        // The id is checked for every kind, although the OpenAI and Anthropic addresses above do
        // not contain the model at all.
        for (const auto kind : {gw::ProviderKind::openai, gw::ProviderKind::anthropic, gw::ProviderKind::gemini}) {
            const auto url = gw::chat_request_url(kind, "http://h/v1beta", model, "K", false);
            ASSERT_FALSE(url) << model;
            EXPECT_EQ(url.error(), "Invalid model id.");
        }
    }
    // Dots are refused only as a whole segment, so "a..b" passes; colons, slashes, @ and + are
    // allowed too.
    for (const char* model : {"gpt-4o", "meta-llama/llama-3.1-8b:free", "a..b", "models/x", "x@y+z"}) {
        EXPECT_TRUE(gw::check_model_id(model)) << model;
    }
}

TEST(ProviderHttp, ResendsWithoutSamplingKeysOnlyWhenTheMessageNamesOneAndTheRequestHoldsOne) {
    // The key named and the key held need not be the same: a complaint about top_p also removes
    // temperature. All sampling keys go at once, so in the second row only n is left. A request
    // that is not an object is never rewritten.
    const struct {
        std::string message;
        std::string request;
        std::string resent;  // empty: no resend
    } cases[] = {
        {"Provider error 400: Unsupported parameter: 'top_p'", R"({"model":"m","temperature":0.2})", R"({"model":"m"})"},
        {"Provider error 400: TEMPERATURE must be 1", R"({"temperature":0.2,"top_k":3,"top_p":1,"n":1})", R"({"n":1})"},
        {"Provider error 400: temperature", R"({"model":"m"})", ""},
        {"Provider error 400: bad request", R"({"temperature":1})", ""},
        {"Provider error 400: top_k", R"(["temperature"])", ""},
    };
    for (const auto& c : cases) {
        const core::Json request = core::Json::parse(c.request);
        std::optional<core::Json> stripped;
        // Both conditions count: the message must name a sampling key, and strip_sampling_keys
        // returns nothing when the request has none to remove.
        if (gw::mentions_sampling_key(c.message)) stripped = gw::strip_sampling_keys(request);
        EXPECT_EQ(stripped ? stripped->dump() : "", c.resent) << c.message;
        // A stripped request never qualifies again, so a request is resent at most once.
        if (stripped) {
            EXPECT_FALSE(gw::strip_sampling_keys(*stripped));
        }
    }
}

TEST(ProviderHttp, RefusesPdfPartsForEveryProviderButOpenRouter) {
    // The file sits in the second part of the second message, behind a message whose content is a
    // plain string, so the scan has to step over both.
    const core::Json with_file = core::Json::parse(
        R"({"messages":[{"role":"user","content":"hi"},{"role":"user","content":[{"type":"text","text":"read"},{"type":"file","file":{}}]}]})");
    const core::Json without = core::Json::parse(R"({"messages":[{"role":"user","content":[{"type":"image_url"}]}]})");
    EXPECT_FALSE(gw::pdf_attachment_refusal("openrouter", with_file));
    // The decision goes by provider id, not kind: openai and custom share OpenRouter's kind and
    // are still refused.
    for (const char* provider : {"google", "openai", "anthropic", "custom"}) {
        EXPECT_EQ(gw::pdf_attachment_refusal(provider, with_file),
                  "This provider cannot read PDF attachments. Switch to Duzive AI Cloud for this question,          "
                  "or ask about the PDF without attaching it.");
        EXPECT_FALSE(gw::pdf_attachment_refusal(provider, without));
        // Messages that are not an array, or are absent, count as having no PDF and do not raise
        // an error.
        EXPECT_FALSE(gw::pdf_attachment_refusal(provider, core::Json::parse(R"({"messages":"x"})")));
        EXPECT_FALSE(gw::pdf_attachment_refusal(provider, core::Json::object()));
    }
}

TEST(ProviderHttp, FindsTheFirstTextAmongParts) {
    // A part without text and one whose text is a number are skipped, and the first string wins.
    // An object in place of the array gives nothing, even if it has a text key.
    EXPECT_EQ(gw::first_part_text(core::Json::parse(R"([{"type":"image"},{"text":5},{"text":"one"},{"text":"two"}])")), "one");
    EXPECT_FALSE(gw::first_part_text(core::Json::parse(R"([{"type":"image"}])")));
    EXPECT_FALSE(gw::first_part_text(core::Json::parse(R"({"text":"x"})")));
}

}  // namespace
