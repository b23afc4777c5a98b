// The provider catalogue: rows, lookups, base addresses and the summaries the page receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/gateway/provider_catalogue.h"
#include "kit/scoped_env.h"

namespace {

using handlers::gateway::effective_base_url;
using handlers::gateway::find_provider;
using handlers::gateway::provider_catalogue;

// Pins the provider catalogue as literal data, so adding, renaming or reordering a row means
// editing these expectations too. Rows are read either as the whole list or through find_provider,
// and a found row then feeds effective_base_url and provider_summary. The Anthropic address is
// shown to follow an environment variable, so its literal default holds only while that variable
// is unset.
TEST(ProviderCatalogue, HoldsTheNineRowsInOrderWithTheirKinds) {
    const auto rows = provider_catalogue();
    std::vector<std::string> ids;
    std::vector<std::string> kinds;
    for (const auto& row : rows) {
        ids.push_back(row.id);
        kinds.push_back(std::string(handlers::gateway::kind_name(row.kind)));
        EXPECT_EQ(row.needs_base_url, row.id == "custom") << row.id;
        // Request paths such as /chat/completions are joined straight onto this address, so a
        // trailing slash would double up.
        EXPECT_FALSE(row.base_url.ends_with("/")) << row.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"openai", "anthropic", "google", "openrouter", "groq", "together", "xai",
                                             "cerebras", "custom"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"openai", "anthropic", "gemini", "openai", "openai", "openai", "openai",
                                               "openai", "openai"}));
    EXPECT_EQ(rows[8].base_url, "http://127.0.0.1:2099/v1");
    EXPECT_EQ(rows[8].label, "Custom / self-hosted gateway");
    EXPECT_EQ(rows[3].label, "OpenRouter (your own key)");
}

TEST(ProviderCatalogue, FindsOnlyExactIds) {
    // The whole id must match: case is not folded, spaces are not trimmed, and an empty id finds
    // no row.
    for (const char* id : {"OpenAI", " openai", "openai ", "duzive", "image:openai", ""}) {
        EXPECT_FALSE(find_provider(id)) << id;
    }
    // ASSERT ends the test here on a miss, before the lines below dereference the result.
    ASSERT_TRUE(find_provider("openai"));
    EXPECT_EQ(find_provider("openai")->label, "OpenAI");
    EXPECT_EQ(find_provider("google")->label, "Google Gemini");
}

TEST(ProviderCatalogue, TakesDefaultAddressesFromTheSettingsAtEachCall) {
    EXPECT_EQ(find_provider("anthropic")->base_url, "https://api.anthropic.com/v1");
    // The second lookup sees the new value, so rows are built afresh and not cached, and the
    // trailing slash is dropped on the way.
    testkit::ScopedEnv env("DOZEZAVIV_GATEWAY_ANTHROPIC_URL", "http://127.0.0.1:9/v1/");
    EXPECT_EQ(find_provider("anthropic")->base_url, "http://127.0.0.1:9/v1");
}

TEST(ProviderCatalogue, EffectiveBaseUrlTrimsAndFallsBackToTheDefault) {
    const auto openai = *find_provider("openai");
    // Missing, empty and blank addresses all count as nothing stored. Otherwise outer spaces go
    // first, then trailing slashes, even two of them; the scheme is not examined at this step.
    const struct {
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {
        {std::nullopt, "https://api.openai.com/v1"},
        {"   ", "https://api.openai.com/v1"},
        {"", "https://api.openai.com/v1"},
        {"  http://127.0.0.1:8080/v1/  ", "http://127.0.0.1:8080/v1"},
        {"http://h/v1//", "http://h/v1"},
        {"file:///etc", "file:///etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(effective_base_url(openai, c.stored), c.expected) << c.stored.value_or("<none>");
}

TEST(ProviderCatalogue, SummariesCarryEveryKeyInOrder) {
    const core::Json google = handlers::gateway::provider_summary(*find_provider("google"));
    // This order is not alphabetical, so core::Json has to keep insertion order for the check to
    // hold.
    std::vector<std::string> keys;
    for (const auto& [key, value] : google.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "kind", "base_url", "keys_url", "key_hint",
                                              "needs_base_url", "notes"}));
    EXPECT_EQ(google["kind"], "gemini");
    EXPECT_EQ(google["needs_base_url"], false);
    EXPECT_EQ(handlers::gateway::provider_summary(*find_provider("custom"))["needs_base_url"], true);
    EXPECT_EQ(handlers::gateway::provider_summary(*find_provider("custom"))["notes"],
              "Any other service that speaks the same language as ChatGPT's API \u2014 including a gateway you run "
              "yourself, such as llm-gateway.");
}

}  // namespace
