// The image provider commands through the dispatcher, against the fake image providers on
// loopback and a real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "fakes/image_fakes.h"
#include "handlers/content_test_support.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"

namespace {

using testkit::FakeImageProvider;
using testkit::ImageWire;

// The fakes accept this key. Its last four characters, 1234, are what the state shows as the
// suffix, and any longer key that ends in it shows the same.
constexpr const char* kKey = "img-test-key-abcd1234";

std::vector<std::string> ids_of(const core::Json& array) {
    std::vector<std::string> out;
    for (const core::Json& item : array) out.push_back(item["id"].get<std::string>());
    return out;
}

std::string header_of(const testkit::RecordedRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "<none>" : found->second;
}

// Runs five fake providers and points the gateway's address variables at them, so that commands
// issued by a test stay on loopback. Members are built in declaration order and destroyed in
// reverse, so the fakes must stay above the variables that read their addresses.
class ImageCommands : public handlers_test::ContentTest {
protected:
    FakeImageProvider openai_{ImageWire::openai, kKey};
    FakeImageProvider gemini_{ImageWire::gemini, kKey};
    FakeImageProvider openrouter_{ImageWire::openrouter, kKey};
    FakeImageProvider fal_{ImageWire::fal, kKey};
    FakeImageProvider bfl_{ImageWire::bfl, kKey};
    testkit::ScopedEnv openai_env_{"DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL", openai_.base_url()};
    testkit::ScopedEnv google_env_{"DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL", gemini_.base_url()};
    testkit::ScopedEnv openrouter_env_{"DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL", openrouter_.base_url()};
    // This setting takes the address of fal's catalogue, not the base address that the other four
    // fakes hand over.
    testkit::ScopedEnv fal_env_{"DOZEZAVIV_GATEWAY_IMAGE_FAL_CATALOGUE_URL", fal_.catalogue_url()};
    testkit::ScopedEnv bfl_env_{"DOZEZAVIV_GATEWAY_IMAGE_BFL_URL", bfl_.base_url()};

    // Returns the provider state that the command answers with, so a test can check the result of
    // a save without asking for the state again.
    core::Json save(const std::string& provider, const std::string& key) {
        return call("image_save_credential", {{"providerId", provider}, {"apiKey", key}});
    }
    // Without a key the apiKey field is left out altogether, and the command tests the saved key.
    // With one, the pasted text is tested instead.
    core::Json test_key(const std::string& provider, std::optional<std::string> key = std::nullopt) {
        core::Json args{{"providerId", provider}};
        if (key) args["apiKey"] = *key;
        return call("image_test_credential", args);
    }
    // Goes through invoke and returns the Result itself, so that tests can look at either the
    // models or the error text.
    core::Result<core::Json> list_models(const std::string& provider) {
        return app.invoke("image_list_models", {{"providerId", provider}});
    }
    // The connected entries as "id|key_suffix|last_error|from_chat".
    std::vector<std::string> connected(const core::Json& state) {
        // Flattens each entry to one string so that order and fields are compared together. A null
        // error is written as the word "null"; the last part tells a borrowed chat key from an
        // image key.
        std::vector<std::string> out;
        for (const core::Json& e : state["connected"]) {
            out.push_back(e["id"].get<std::string>() + "|" + e["key_suffix"].get<std::string>() + "|" +
                          (e["last_error"].is_null() ? "null" : e["last_error"].get<std::string>()) + "|" +
                          (e["from_chat"].get<bool>() ? "chat" : "image"));
        }
        return out;
    }
    // Reads the stored failure from the row under the image prefix, so a chat key of the same
    // provider is not what it sees. A NULL column comes back as "<null>".
    std::string last_error(const std::string& provider) {
        return text_of("SELECT last_error FROM byok_credentials WHERE provider_id = 'image:" + provider + "'");
    }
};

TEST_F(ImageCommands, ANewAccountSeesTheCatalogueAndTheManagedDefault) {
    const core::Json state = call("image_provider_state");
    // The exact count makes the test fail when a field is added to the state, even if the fields
    // checked below stay right.
    EXPECT_EQ(state.size(), 4u);
    EXPECT_EQ(ids_of(state["available"]), (std::vector<std::string>{"openai", "google", "openrouter", "fal", "bfl"}));
    EXPECT_EQ(state["available"][0].dump(),
              R"({"id":"openai","label":"OpenAI","kind":"openai_images","keys_url":"https://platform.openai.com/api-keys",)"
              R"("key_hint":"sk-","notes":"GPT Image. Good at following detailed instructions and editing a picture you supply."})");
    EXPECT_EQ(state["connected"], core::Json::array());
    // The managed default is selected without any key, although it has no row in the available
    // list.
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], nullptr);
}

TEST_F(ImageCommands, SavesTrimmedKeysUnderTheImagePrefixAndRefusesWhatCannotBeStored) {
    // Each row names the first check that must fail. An id that already has the prefix is refused
    // as well, so a caller cannot address the stored form directly.
    const struct {
        std::string provider;
        std::string key;
        std::string error;
    } refusals[] = {
        {"duzive", kKey, "Unknown provider: duzive"},
        {"gemini", kKey, "Unknown provider: gemini"},
        {"image:bfl", kKey, "Unknown provider: image:bfl"},
        {"nope", "  ", "Unknown provider: nope"},  // the provider is checked before the key
        {"bfl", " \t\n", "Paste a key first."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(rejection("image_save_credential", {{"providerId", r.provider}, {"apiKey", r.key}}), r.error);
    }
    // A refusal must come before any write, so the table is still empty here.
    EXPECT_EQ(count_of("byok_credentials"), 0);

    // The suffix is taken after trimming: the raw text ends in a space and a newline, which would
    // give "78" and the blanks instead of 5678.
    EXPECT_EQ(connected(save("bfl", "  bfl-key-5678 \n")), (std::vector<std::string>{"bfl|5678|null|image"}));
    // The stored row has the prefixed id, no base address, and a ciphertext in which the end of
    // the key cannot be read.
    EXPECT_EQ(text_of("SELECT provider_id || '|' || (base_url IS NULL) || '|' || instr(ciphertext, '5678') "
                      "FROM byok_credentials"),
              "image:bfl|1|0");
    // Plants an old failure so that the next save can show that replacing the key clears it.
    exec("UPDATE byok_credentials SET last_error = 'old'");
    // A four-character key gets an empty suffix, because its last four characters would be the
    // entire key.
    EXPECT_EQ(connected(save("bfl", "abcd")), (std::vector<std::string>{"bfl||null|image"}));
    // Saving again for the same provider replaces the row and does not add a second one.
    EXPECT_EQ(count_of("byok_credentials"), 1);
    // The stored key opens to the trimmed text: the fake accepts it.
    save("bfl", std::string("  ") + kKey + " ");
    EXPECT_EQ(test_key("bfl")["ok"], true);
    EXPECT_EQ(header_of(bfl_.requests().back(), "x-key"), kKey);

    fail_every("INSERT", "byok_credentials");
    // The store's own message is passed on behind a fixed prefix that says which action failed.
    EXPECT_EQ(rejection("image_save_credential", {{"providerId", "fal"}, {"apiKey", kKey}}),
              "Could not save the key: injected failure");
}

// Chat keys live under the plain provider id and image keys under the prefixed one, so both can
// exist for one provider. The state and the commands must agree on which of the two applies.
TEST_F(ImageCommands, BorrowsTheChatKeyOnlyWhenItHasNoBaseAddressOfItsOwn) {
    call("gateway_save_credential", {{"providerId", "openai"}, {"apiKey", std::string("sk-chat-") + kKey}});
    // The update has no WHERE clause, so it must run while the OpenAI row is the only one. Without
    // it the suffix would be 1234, like that of the other keys.
    exec("UPDATE byok_credentials SET key_suffix = 'chat'");  // tell the two keys apart in the state
    // This key has a base address, so it belongs to another endpoint and must not be borrowed,
    // though openrouter is among the shared providers.
    call("gateway_save_credential", {{"providerId", "openrouter"}, {"apiKey", kKey}, {"baseUrl", "http://127.0.0.1:1/v1"}});
    call("gateway_save_credential", {{"providerId", "google"}, {"apiKey", kKey}});
    // Groq is not an image provider, so its key must not show up in the image state at all.
    call("gateway_save_credential", {{"providerId", "groq"}, {"apiKey", kKey}});
    EXPECT_EQ(connected(call("image_provider_state")),
              (std::vector<std::string>{"openai|chat|null|chat", "google|1234|null|chat"}));
    // The refused loan reads like a key that was never saved, and the message uses the catalogue
    // label, not the id.
    EXPECT_EQ(list_models("openrouter").error(), "No image key saved for OpenRouter (your own key).");
    EXPECT_EQ(rejection("image_select_provider", {{"providerId", "openrouter"}}),
              "No image key saved for OpenRouter (your own key).");

    // The borrowed Google key lists and tests; a failure is not written on the chat row.
    ASSERT_TRUE(list_models("google"));
    // The request carries the full key, which shows that the chat row was opened and not merely
    // listed.
    EXPECT_EQ(gemini_.requests().back().target, std::string("/v1beta/models?key=") + kKey);
    gemini_.answer_listing(500, R"({"error":{"message":"down"}})");
    EXPECT_EQ(test_key("google")["message"], "Provider error 500: down");
    // Neither the chat row nor any other row may hold the failure, since an image problem should
    // not mark a key that chat uses.
    EXPECT_EQ(text_of("SELECT count(*) FROM byok_credentials WHERE last_error IS NOT NULL"), "0");

    // An image key of its own replaces the borrowed one; deleting it brings the chat key back.
    save("google", "own-image-key-9999");
    // OpenAI had a borrowed key until now, so this save too replaces an entry and does not add
    // one.
    save("openai", "own-image-key-7777");
    EXPECT_EQ(connected(call("image_provider_state")),
              (std::vector<std::string>{"google|9999|null|image", "openai|7777|null|image"}));
    // Image keys are listed before borrowed ones, so google moves behind openai once its own key
    // is gone.
    EXPECT_EQ(connected(call("image_delete_credential", {{"providerId", "google"}})),
              (std::vector<std::string>{"openai|7777|null|image", "google|1234|null|chat"}));
    // Deleting an image key touches the prefixed row alone; the chat row must survive.
    EXPECT_EQ(text_of("SELECT count(*) FROM byok_credentials WHERE provider_id = 'google'"), "1");
    // Rows under the prefix whose id is in no catalogue are not listed.
    exec("INSERT INTO byok_credentials (license_key, provider_id, ciphertext, nonce, key_suffix) "
         "SELECT license_key, 'image:nope', ciphertext, nonce, 'zzzz' FROM byok_credentials LIMIT 1");
    // The planted row copies the license key of an existing one, so it belongs to the same account
    // and the unknown id is what keeps it out.
    EXPECT_EQ(ids_of(call("image_provider_state")["connected"]), (std::vector<std::string>{"openai", "google"}));
}

TEST_F(ImageCommands, SelectingAndDeletingKeepTheChoiceConsistent) {
    // A model in the request does not help: without a usable key the choice is refused, and the
    // count below shows that nothing was written.
    EXPECT_EQ(rejection("image_select_provider", {{"providerId", "fal"}, {"model", "fal-ai/flux/dev"}}),
              "No image key saved for fal.ai.");
    EXPECT_EQ(rejection("image_select_provider", {{"providerId", "gemini"}}), "Unknown provider: gemini");
    EXPECT_EQ(count_of("image_provider_selection"), 0);
    // The managed default needs no key and accepts a model name as it is given.
    core::Json state = call("image_select_provider", {{"providerId", "duzive"}, {"model", "cloud-model"}});
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], "cloud-model");

    save("bfl", kKey);
    save("fal", kKey);
    // Marks both keys as failed, so that selecting one can show that its failure is cleared and
    // the other's is kept.
    exec("UPDATE byok_credentials SET last_error = 'failed before'");
    state = call("image_select_provider", {{"providerId", "bfl"}, {"model", " flux-pro-1.1 "}});
    EXPECT_EQ(state["selected"], "bfl");
    EXPECT_EQ(state["model"], " flux-pro-1.1 ");  // stored exactly as sent
    EXPECT_EQ(last_error("bfl"), "<null>");
    EXPECT_EQ(last_error("fal"), "failed before");

    // Removing a key that is not in use leaves the choice alone.
    state = call("image_delete_credential", {{"providerId", "fal"}});
    EXPECT_EQ(state["selected"], "bfl");
    // Removing the key in use sets the choice back to the managed default. The model goes with it,
    // because it named something at the provider just removed.
    state = call("image_delete_credential", {{"providerId", "bfl"}});
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], nullptr);
    call("image_select_provider", {{"providerId", "duzive"}, {"model", "m"}});
    // There is no key to delete here, but the id matches the current choice, so the model is reset
    // all the same.
    EXPECT_EQ(call("image_delete_credential", {{"providerId", "duzive"}})["model"], nullptr);
    // Deleting does not check the id against the catalogue: an unknown one is answered with the
    // state and no error.
    EXPECT_EQ(call("image_delete_credential", {{"providerId", "not-there"}})["connected"], core::Json::array());

    // A stored choice of an unknown provider reads as the managed default.
    exec("UPDATE image_provider_selection SET provider_id = 'gone', model = 'x'");
    // The row was changed behind the commands' back. Reading must drop the stored model together
    // with the unknown provider, or the default would be paired with a foreign model.
    state = call("image_provider_state");
    EXPECT_EQ(state["selected"], "duzive");
    EXPECT_EQ(state["model"], nullptr);

    // A key that no longer opens: still connected, but it cannot be selected.
    save("openai", kKey);
    exec("UPDATE byok_credentials SET nonce = 'AAAA' WHERE provider_id = 'image:openai'");
    // Selecting opens the stored key and so meets the broken nonce, while the state below lists
    // the row without opening it. The user can therefore still see the entry and delete it.
    EXPECT_EQ(rejection("image_select_provider", {{"providerId", "openai"}}), "Stored key is unreadable: bad nonce");
    EXPECT_EQ(ids_of(call("image_provider_state")["connected"]), (std::vector<std::string>{"openai"}));

    // From here on the store refuses the writes themselves, which shows that each command reports
    // the failure with its own prefix.
    fail_every("DELETE", "byok_credentials");
    EXPECT_EQ(rejection("image_delete_credential", {{"providerId", "openai"}}),
              "Could not remove the key: injected failure");
    fail_every("INSERT", "image_provider_selection");
    // The managed default is used because it needs no key, so the refused insert is the first
    // thing that can fail.
    EXPECT_EQ(rejection("image_select_provider", {{"providerId", "duzive"}}),
              "Could not switch provider: injected failure");
}

TEST_F(ImageCommands, TestsAndListsAKeyOfEachProvider) {
    // The two digits after an id stand for text to image and image to image: 10 generates only, 01
    // edits only and 11 does both. The trailing space of each entry matches what the loop below
    // appends.
    const struct {
        const char* provider;
        FakeImageProvider* fake;
        std::string models;  // id:text_to_image/image_to_image
    } cases[] = {
        {"openai", &openai_, "gpt-image-1:11 gpt-image-1-mini:11 "},
        {"google", &gemini_, "gemini-2.5-flash-image:11 imagen-fake-image-model:11 "},
        {"openrouter", &openrouter_, "google/gemini-2.5-flash-image:11 fake/text-to-image-only:10 "},
        {"fal", &fal_, "fal-ai/flux/dev:10 fal-ai/nano-banana:11 fal-ai/flux-kontext/dev:01 "},
        {"bfl", &bfl_,
         "flux-2-pro-preview:11 flux-kontext-pro:11 flux-kontext-max:11 flux-pro-1.1:10 flux-pro-1.1-ultra:11 "
         "flux-pro-1.0-fill:01 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        save(c.provider, kKey);
        const core::Result<core::Json> models = list_models(c.provider);
        // Stops the test here on an error, because the list is dereferenced right after.
        ASSERT_TRUE(models) << models.error();
        std::string listed;
        for (const core::Json& m : *models) {
            listed += m["id"].get<std::string>() + ":" + (m["text_to_image"] == true ? "1" : "0") +
                      (m["image_to_image"] == true ? "1" : "0") + " ";
        }
        EXPECT_EQ(listed, c.models);
        const core::Json tested = test_key(c.provider);
        // The key test must count the same records that the listing returned, for example 3 for
        // fal, where one of the ids came from both categories.
        EXPECT_EQ(tested.dump(), core::Json({{"ok", true},
                                             {"message", "Connected. " + std::to_string(models->size()) +
                                                             " editing models available."},
                                             {"models", models->size()}})
                                     .dump());
    }
    // What each provider was sent, and where the key went.
    const auto last = [](FakeImageProvider& fake) { return fake.requests().back(); };
    // The latest request of each fake comes from the key test, which ran after the listing, so
    // these checks show what a key test sends.
    EXPECT_EQ(last(openai_).target, "/v1/models");
    EXPECT_EQ(header_of(last(openai_), "authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(last(gemini_).target, std::string("/v1beta/models?key=") + kKey);
    // Google gets the key in the query string, so it must not be sent a second time as a header.
    EXPECT_EQ(header_of(last(gemini_), "authorization"), "<none>");
    EXPECT_EQ(last(openrouter_).target, "/api/v1/models?output_modalities=image");
    EXPECT_EQ(header_of(last(openrouter_), "authorization"), std::string("Bearer ") + kKey);
    const auto fal_requests = fal_.requests();
    // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
    // to a huge number.
    ASSERT_GE(fal_requests.size(), 2u);
    // One listing asks for text-to-image first and image-to-image second, so the last two requests
    // belong to the final key test.
    EXPECT_EQ(fal_requests[fal_requests.size() - 2].target, "/api/models?categories=text-to-image&page_size=60");
    EXPECT_EQ(fal_requests.back().target, "/api/models?categories=image-to-image&page_size=60");
    for (const auto& request : fal_requests) {  // the public catalogue never sees the key
        // Joining both headers into one string checks in a single comparison that neither was
        // sent.
        EXPECT_EQ(header_of(request, "authorization") + header_of(request, "x-key"), "<none><none>");
        EXPECT_EQ(request.target.find(kKey), std::string::npos);
    }
    // The models of Black Forest Labs are a fixed list, so no listing request could prove the key.
    // The key is checked by asking for a made-up result instead.
    EXPECT_EQ(last(bfl_).target, "/v1/get_result?id=capability-check");
    EXPECT_EQ(header_of(last(bfl_), "x-key"), kKey);
    // Index 1 is the model that appears in both categories, so its record must carry both flags.
    const core::Json fal_entry = (*list_models("fal"))[1];
    EXPECT_EQ(fal_entry.dump(),
              R"({"id":"fal-ai/nano-banana","name":"Nano Banana","description":null,"text_to_image":true,"image_to_image":true})");
}

// Sets two kinds of key check side by side: OpenAI is asked for its list, Black Forest Labs for a
// result that does not exist.
TEST_F(ImageCommands, TheKeyTestAnswersEachStatusAndKeepsTheFailureOnTheSavedKey) {
    save("bfl", kKey);
    save("openai", kKey);
    const std::string six = "Connected. 6 editing models available.";
    // For bfl, 404 and 429 count as success, since the provider got past the key before it
    // answered. For openai the same statuses mean that the list could not be read.
    const struct {
        int status;
        std::string bfl;
        std::string openai;
    } cases[] = {
        {401, "The provider rejected this key.", "The provider rejected this key."},
        {403, "The provider rejected this key.", "The provider rejected this key."},
        {404, six, "That model was not found at the provider."},
        {429, six, "The provider is rate limiting this key."},
        {500, "Provider error 500: Internal failure", "Provider error 500: Internal failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Both providers go through the same steps; the tuple carries the name, the fake and the
        // expected message of this row.
        for (auto [provider, fake, expected] : {std::tuple{"bfl", &bfl_, c.bfl}, std::tuple{"openai", &openai_, c.openai}}) {
            // The body is the same for each status, yet its detail appears in the 500 message
            // alone; the other statuses have fixed texts or succeed.
            fake->answer_listing(c.status, R"({"detail":"Internal failure"})");
            const core::Json tested = test_key(provider);
            // Success is derived from the expected text, so the table needs no extra column for
            // it.
            const bool ok = expected == six;
            EXPECT_EQ(tested["ok"], ok) << provider;
            EXPECT_EQ(tested["message"], expected) << provider;
            EXPECT_EQ(tested["models"], ok ? 6 : 0) << provider;
            // The rows build on each other: the 403 leaves a failure on the bfl key, the 404 after
            // it clears that failure, and the 500 sets a new one.
            EXPECT_EQ(last_error(provider), ok ? "<null>" : expected) << provider;
            if (!ok) {
                const core::Result<core::Json> listed = list_models(provider);
                // Listing must fail with the same words as the key test. Successful rows are
                // skipped, as they have no error to compare.
                EXPECT_EQ(listed ? "listed" : listed.error(), expected) << provider;
            }
        }
    }

    // A pasted key is tested, never stored, and its outcome still lands on the saved key.
    bfl_.answer_listing(0);
    // With status 0 the fake goes back to judging the key itself, so a wrong key is refused and
    // the right one accepted.
    EXPECT_EQ(test_key("bfl", "wrong-key")["message"], "The provider rejected this key.");
    EXPECT_EQ(header_of(bfl_.requests().back(), "x-key"), "wrong-key");
    EXPECT_EQ(last_error("bfl"), "The provider rejected this key.");
    // A pasted key is trimmed before it is sent, as a saved one is, and its success clears the
    // failure left by the wrong key.
    EXPECT_EQ(test_key("bfl", std::string(" ") + kKey + " ")["ok"], true);
    EXPECT_EQ(last_error("bfl"), "<null>");
    // Still the two keys saved at the start, so neither pasted key added a row.
    EXPECT_EQ(count_of("byok_credentials"), 2);
    // fal's catalogue answers any pasted key without one saved; spaces alone mean the saved key.
    EXPECT_EQ(test_key("fal", "anything")["message"], "Connected. 3 editing models available.");
    // No fal key is saved, so the blank text ends in a refusal, although fal's catalogue itself
    // would answer without a key.
    EXPECT_EQ(rejection("image_test_credential", {{"providerId", "fal"}, {"apiKey", "   "}}),
              "No image key saved for fal.ai.");
    EXPECT_EQ(rejection("image_test_credential", {{"providerId", "duzive"}, {"apiKey", kKey}}), "Unknown provider: duzive");
    EXPECT_EQ(rejection("image_list_models", {{"providerId", "duzive"}}), "Unknown provider: duzive");

    // A long failure is stored on one line of 140 characters; the answer keeps it whole.
    const std::string detail = "line one\n\n  line two " + std::string(300, 'z');
    // Building the body as JSON escapes the line breaks, so they reach the gateway as part of the
    // message.
    openai_.answer_listing(500, core::Json{{"error", {{"message", detail}}}}.dump());
    // The limit of 200 characters is for raw bodies; a message lifted out of the JSON is passed on
    // in full, here 321 characters after the prefix.
    EXPECT_EQ(test_key("openai")["message"], "Provider error 500: " + detail);
    // Each run of blanks and line breaks becomes one space before the cut. The prefix takes 20
    // characters and the two short phrases 18, which leaves room for 102 z's.
    EXPECT_EQ(last_error("openai"), ("Provider error 500: line one line two " + std::string(300, 'z')).substr(0, 140));
    // A provider that quotes the key back: the key is cut out of the answer and the stored failure.
    for (FakeImageProvider* fake : {&openai_, &bfl_}) {
        fake->answer_listing(503, core::Json{{"error", {{"message", std::string("Key ") + kKey + " is over quota"}}}}.dump());
    }
    // The two spaces mark the place where the key stood: it is removed and nothing is put in its
    // place.
    EXPECT_EQ(test_key("openai")["message"], "Provider error 503: Key  is over quota");
    EXPECT_EQ(test_key("bfl")["message"], "Provider error 503: Key  is over quota");
    // A NULL last_error makes instr return NULL, which WHERE treats as no match, so rows without a
    // failure do not disturb the count.
    EXPECT_EQ(text_of(std::string("SELECT count(*) FROM byok_credentials WHERE instr(last_error, '") + kKey + "')"), "0");
}

TEST_F(ImageCommands, ReportsEmptyListsAndFailedRequestsPerProvider) {
    // Black Forest Labs is left out for now: its list is fixed, so it cannot come back empty.
    for (const char* provider : {"openai", "google", "openrouter", "fal"}) save(provider, kKey);
    // The replies are filled, but no entry passes the reader, so the list is empty only after
    // filtering. OpenRouter below covers a reply that is empty from the start.
    openai_.set_models(core::Json::parse(R"([{"id":"dall-e-3"},{"id":"gpt-4o"}])"));
    gemini_.set_models(core::Json::parse(R"([{"name":"models/gemini-2.5-flash"},{"name":"models/Imagen"}])"));
    openrouter_.set_models(core::Json::array());
    fal_.set_fal_items("text-to-image", core::Json::array());
    // Both fal categories must yield nothing, since one usable record in either would make the
    // listing succeed.
    fal_.set_fal_items("image-to-image", core::Json::parse(R"([{"title":"no id"}])"));
    const struct {
        const char* provider;
        std::string error;
    } empties[] = {
        {"openai", "This key has no GPT Image models enabled."},
        {"google", "This key has no image models enabled."},
        {"openrouter", "No image models are available on this key."},
        {"fal", "fal.ai returned no image models."},
    };
    for (const auto& e : empties) {
        EXPECT_EQ(list_models(e.provider).error(), e.error);
        const core::Json tested = test_key(e.provider);
        // An empty list makes the key test fail, with the same words as the listing and a count of
        // 0.
        EXPECT_EQ(tested.dump(), core::Json({{"ok", false}, {"message", e.error}, {"models", 0}}).dump());
    }

    // Replies that are not JSON, or not lists, and a failure of fal's first category.
    openai_.answer_listing(200, "not json", "text/plain");
    // The parser's message, with its position, is passed on with no provider status, because the
    // reply itself was a 200.
    EXPECT_EQ(list_models("openai").error(),
              "Invalid JSON at line 1, column 2: syntax error while parsing value - invalid literal");
    openai_.answer_listing(200, R"({"data":{"id":"gpt-image-1"}})");
    // An object where the list should be is read as an empty list, even though it holds an id that
    // would pass.
    EXPECT_EQ(list_models("openai").error(), "This key has no GPT Image models enabled.");
    // Forgets the earlier requests, so that the count below covers this one listing.
    fal_.server().clear();
    fal_.answer_listing(429, "{}");
    EXPECT_EQ(list_models("fal").error(), "The provider is rate limiting this key.");
    // The failed first category ends the listing; the second is not asked for.
    EXPECT_EQ(fal_.requests().size(), 1u);

    // Unreachable and silent providers, named by their word.
    testkit::RawHttpServer silent({"", true});
    // Shortens the wait for the silent server, which would otherwise hold each of its cases for
    // the normal time limit.
    testkit::ScopedEnv total("DOZEZAVIV_GATEWAY_IMAGE_LIST_TIMEOUT_MS", "300");
    const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
    // Mixes two ways of failing: a closed port refuses the connection at once, and the silent
    // server accepts it but does not answer. The prefixes use short names, "Google" and
    // "OpenRouter", not the longer catalogue labels.
    const struct {
        const char* provider;
        const char* variable;
        std::string url;
        std::string prefix;
    } unreachable[] = {
        {"openai", "DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL", closed + "/v1", "Could not reach OpenAI: "},
        {"google", "DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL", silent.base_url() + "/v1beta", "Could not reach Google: "},
        {"openrouter", "DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL", closed, "Could not reach OpenRouter: "},
        {"fal", "DOZEZAVIV_GATEWAY_IMAGE_FAL_CATALOGUE_URL", silent.base_url(), "Could not reach fal.ai: "},
        {"bfl", "DOZEZAVIV_GATEWAY_IMAGE_BFL_URL", closed + "/v1", "Could not reach Black Forest Labs: "},
    };
    save("bfl", kKey);
    for (const auto& u : unreachable) {
        // Overrides the fixture's address for this round. The running app follows it, so the
        // settings are read again for the command and not kept from the start.
        testkit::ScopedEnv moved(u.variable, u.url);
        const std::string message = test_key(u.provider)["message"];
        EXPECT_TRUE(message.starts_with(u.prefix)) << message;
        // Some reason must follow the prefix, but its wording depends on the platform, so the test
        // does not fix it.
        EXPECT_GT(message.size(), u.prefix.size()) << message;
        // Matters most for Google, whose request address contains the key: an error that quoted
        // the address would show it.
        EXPECT_EQ(message.find(kKey), std::string::npos) << message;
        // A failure to connect is kept on the saved key like a refused one, cut to 140 characters.
        EXPECT_EQ(last_error(u.provider), message.substr(0, 140));
    }
}

}  // namespace
