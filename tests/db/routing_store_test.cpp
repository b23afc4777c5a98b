// Model routing, provider keys and provider selections on a migrated store: the settings save and
// its merge, the rejection counter (also from two threads at once), decisions and their outcomes,
// the statistics window on an injected clock, REPLACE resets of saved keys, the failure texts kept
// with a key, removing a selected key, and choosing a provider.
#include "db/rows_routing.h"
#include "db/tables_routing.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace {

using dbtest::column_texts;
using dbtest::scalar;

// Seals by wrapping, so a test sees what was sealed and when.
db::SecretCodec wrapping_codec() {
    // Both branches of the opening function return an explicit core::Result<std::string>, because
    // a lambda's return type must be the same in each return statement.
    return db::SecretCodec{
        [](std::string_view clear) { return core::Result<std::string>("sealed(" + std::string(clear) + ")"); },
        [](std::string_view stored) {
            // Text without the prefix is handed back as it is, so a key that was stored in clear
            // still opens.
            if (!stored.starts_with("sealed(")) return core::Result<std::string>(std::string(stored));
            // The prefix takes 7 characters and the closing parenthesis one more. "sealed(rk-1)"
            // has 12, so 4 are taken from position 7, giving "rk-1".
            return core::Result<std::string>(std::string(stored.substr(7, stored.size() - 8)));
        },
        [](std::string_view stored) { return stored.starts_with("sealed("); },
    };
}

// The managed provider "duzive" is left out on purpose of the tests: selecting it must work
// although this function does not know it.
bool known_provider(std::string_view id) { return id == "openai" || id == "groq" || id == "google" || id == "fal"; }

// Adds short helpers to the migrated store. They report a failed call themselves, so the tests can
// go straight to the stored result.
class RoutingStoreTest : public dbtest::MigratedStoreTest {
protected:
    // Saves for "acct" unless another account is named. On failure it records the error and
    // returns default settings, since dereferencing the failed result is not an option and ASSERT
    // can't be used in a function that returns a value.
    db::RovikSettings save(const db::RoutingSettingsSave& args, const char* key = "acct") {
        auto saved = db::save_rovik_settings(conn(), key, args, wrapping_codec());
        EXPECT_TRUE(saved) << saved.error();
        return saved ? *saved : db::RovikSettings{};
    }

    // Ciphertext and nonce are derived from the provider id, such as "c-openai" and "n-openai", so
    // a test can tell which provider's key a row carries. Without a base_url argument the column
    // is bound as absent.
    void store_key(const std::string& account, const std::string& provider, std::optional<std::string> base_url = {}) {
        db::StoredProviderKey key{account, provider, std::move(base_url), "c-" + provider, "n-" + provider, "1234"};
        auto stored = db::store_provider_key(conn(), key);
        ASSERT_TRUE(stored) << stored.error();
    }

    // Sorting makes the comparisons independent of the order in which the rows were loaded.
    std::vector<std::string> providers(const std::vector<db::ByokCredential>& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.provider_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// The cases share one account and run in order, each merging into the row left by the one before.
// The fourth passes only a blank key and stays on, thanks to the key, switch and consent saved by
// the third. The sixth passes only the switch and comes on again, because switching off in the
// fifth removed neither key nor consent.
TEST_F(RoutingStoreTest, SaveMergesWithTheStoredRowAndEnablesOnlyWithSwitchConsentAndKey) {
    const struct {
        const char* name;
        std::optional<std::string> api_key;
        std::optional<bool> enabled, consent;
        bool stored_enabled;
    } cases[] = {
        {"switch without a key", std::nullopt, true, true, false},
        {"switch without consent", "rk-1", true, false, false},
        {"switch, consent and key", " rk-1 ", true, true, true},
        {"blank key keeps the stored one", "   ", std::nullopt, std::nullopt, true},
        {"absent key keeps it, switch off", std::nullopt, false, std::nullopt, false},
        {"switch on again from stored consent", std::nullopt, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto row = save({c.api_key, c.enabled, c.consent, std::nullopt});
        EXPECT_EQ(row.enabled, c.stored_enabled) << c.name;
    }
    // The outer result is dereferenced here; what remains is an optional row, empty for an account
    // that never saved.
    const auto row = *db::load_rovik_settings(conn(), "acct");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->api_key, "sealed(rk-1)");  // trimmed, and never stored in clear
    EXPECT_TRUE(row->consent);
    EXPECT_EQ(row->modules, "{}");

    // An absent field means "keep", so this save changes only the modules, and the empty save
    // after it leaves them as they are.
    const auto with_modules = save({std::nullopt, std::nullopt, std::nullopt, R"({"chat":false})"});
    EXPECT_EQ(with_modules.modules, R"({"chat":false})");
    EXPECT_EQ(save({}).modules, R"({"chat":false})");
    // The read itself succeeds; has_value() is false because the account has no row.
    EXPECT_FALSE(db::load_rovik_settings(conn(), "other-account")->has_value());
}

// A module counts as on unless the JSON is an object holding the boolean false under its exact
// name. Broken JSON, an array, the string "false" and the number 0 all leave it on, so damaged
// settings never switch a module off.
TEST(RoutingModules, OnlyABooleanFalseSwitchesAModuleOff) {
    const struct {
        const char* modules;
        bool chat_on;
    } cases[] = {
        {R"({"chat":false})", false}, {R"({"chat":true})", true},   {R"({"chat":"false"})", true},
        {R"({"docs":false})", true},  {"{}", true},                 {"not json", true},
        {"[false]", true},            {R"({"chat":0})", true},      {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(db::routing_module_enabled(c.modules, "chat"), c.chat_on) << c.modules;
}

// The row is written with plain SQL to get a state that save would not produce: a clear key
// together with two counted rejections.
TEST_F(RoutingStoreTest, SaveResetsRejectionsAndSealsALegacyClearKey) {
    exec("INSERT INTO rovik_settings (license_key, api_key, enabled, consent, auth_failures, last_error) "
         "VALUES ('acct', 'legacy-clear-key', 1, 1, 2, 'The router rejected this key.')");
    // Even a save without any field rewrites the row: it seals the clear key and clears the
    // rejection count and error, while the switch stays as stored.
    const auto row = save({});
    EXPECT_EQ(row.api_key, "sealed(legacy-clear-key)");
    EXPECT_EQ(row.auth_failures, 0);
    EXPECT_FALSE(row.last_error);
    EXPECT_TRUE(row.enabled);
    // Without the check for an already sealed text, this second save would give
    // "sealed(sealed(legacy-clear-key))".
    EXPECT_EQ(save({}).api_key, "sealed(legacy-clear-key)");  // sealed once, not again

    // A failing write leaves the row as it was.
    exec("UPDATE rovik_settings SET auth_failures = 2");
    dbtest::fail_writes_of(conn(), "rovik_settings", "UPDATE");
    // Every field differs from the stored row, yet the injected failure must leave both the key
    // and the count untouched.
    auto failed = db::save_rovik_settings(conn(), "acct", {"new-key", false, false, "{}"}, wrapping_codec());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Save routing settings failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT api_key || '|' || auth_failures FROM rovik_settings"),
              "sealed(legacy-clear-key)|2");

    db::SecretCodec refusing = wrapping_codec();
    // Here the failure comes from sealing and not from the database. The message gets the same
    // prefix, and the account must end up without a row, since a key that can't be sealed must not
    // be stored.
    refusing.seal = [](std::string_view) { return core::Result<std::string>(core::fail("Could not encrypt the key: x")); };
    EXPECT_EQ(db::save_rovik_settings(conn(), "new", {"k", true, true, {}}, refusing).error(),
              "Save routing settings failed: Could not encrypt the key: x");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM rovik_settings WHERE license_key = 'new'"), "0");
}

// The call answers a result holding an optional count. The double dereference reads the number,
// while a single one, as on the first line, asks whether there was a row to count on.
TEST_F(RoutingStoreTest, RejectionsCountAndTheThirdSwitchesRoutingOff) {
    EXPECT_FALSE(*db::record_rovik_rejection(conn(), "acct"));  // no row, nothing to count
    save({"rk", true, true, {}});
    EXPECT_EQ(**db::record_rovik_rejection(conn(), "acct"), 1);
    // After one rejection routing is still on; the switch goes off at the third, together with the
    // stored error text.
    EXPECT_TRUE(db::load_rovik_settings(conn(), "acct")->value().enabled);
    EXPECT_EQ(**db::record_rovik_rejection(conn(), "acct"), 2);
    EXPECT_EQ(**db::record_rovik_rejection(conn(), "acct"), 3);
    auto row = db::load_rovik_settings(conn(), "acct")->value();
    EXPECT_FALSE(row.enabled);
    EXPECT_EQ(row.last_error, "The router rejected this key.");
    // Counting goes on past the limit, so a caller that reacts to exactly 3 sees that value once
    // per run of rejections.
    EXPECT_EQ(**db::record_rovik_rejection(conn(), "acct"), 4);
    EXPECT_FALSE(db::load_rovik_settings(conn(), "acct")->value().enabled);

    // A successful key test resets the count but leaves updated_at; clearing the key resets all.
    exec("UPDATE rovik_settings SET updated_at = '2020-01-01 00:00:00'");
    // The old date was written just before, so finding it again shows that the reset left
    // updated_at alone.
    ASSERT_TRUE(db::reset_rovik_failures(conn(), "acct"));
    // ifnull is needed because a NULL last_error would turn the whole joined text into NULL.
    EXPECT_EQ(scalar(conn(), "SELECT auth_failures || '|' || ifnull(last_error, 'NULL') || '|' || updated_at FROM rovik_settings"),
              "0|NULL|2020-01-01 00:00:00");
    // Routing went off at the third rejection, so this turns it on again using the stored key and
    // consent. Clearing the key then has a live switch, a count and modules to act on.
    save({std::nullopt, true, std::nullopt, R"({"a":true})"});
    db::record_rovik_rejection(conn(), "acct");
    EXPECT_EQ(*db::clear_rovik_key(conn(), "acct"), 1);
    // In the expected text, 010 stands for the switch off, the consent kept and the count back at
    // zero, followed by N for no error. The modules survive the removal of the key.
    EXPECT_EQ(scalar(conn(), "SELECT quote(api_key) || enabled || consent || auth_failures || ifnull(last_error, 'N') || "
                             "modules || (updated_at > '2020') FROM rovik_settings"),
              R"(''010N{"a":true}1)");
    // An account without a row is no error; the answer is simply zero changed rows.
    EXPECT_EQ(*db::clear_rovik_key(conn(), "nobody"), 0);
    dbtest::fail_writes_of(conn(), "rovik_settings", "UPDATE");
    EXPECT_EQ(db::clear_rovik_key(conn(), "acct").error(), "Remove routing key failed: injected");
}

// Each thread opens its own connection to the same file, as SQLite then has to settle the
// competing writes. If the counter were read and written back in separate steps, two threads could
// both read 7 and both store 8, and the total would fall short.
TEST_F(RoutingStoreTest, ConcurrentRejectionsFromTwoConnectionsAllCount) {
    save({"rk", true, true, {}});
    constexpr int kPerThread = 50;
    // Each thread writes only to its own error string, and the strings are read after both joins,
    // so no lock is needed.
    const auto reject = [&](std::string* error) {
        auto opened = db::open_store_connection(db::store_file(data_dir()));
        if (!opened) {
            *error = "could not open";
            return;
        }
        for (int i = 0; i < kPerThread; ++i) {
            // The loop goes on after an error and keeps the latest one, so one failed call still
            // leaves a message for the check at the end.
            if (auto counted = db::record_rovik_rejection(*opened, "acct"); !counted) *error = counted.error();
        }
    };
    std::string first_error, second_error;
    std::thread first(reject, &first_error), second(reject, &second_error);
    first.join();
    second.join();
    EXPECT_EQ(first_error, "");
    EXPECT_EQ(second_error, "");
    // Two times 50 gives 100, and the switch is off because the count passed three long before.
    EXPECT_EQ(scalar(conn(), "SELECT auth_failures || '|' || enabled FROM rovik_settings"),
              std::to_string(2 * kPerThread) + "|0");
}

TEST_F(RoutingStoreTest, TwoFirstSavesOfOneAccountAtOnceBothSucceed) {
    // Each save reads and writes inside one immediate transaction, so the second sees the first's
    // row and updates it instead of colliding on the primary key.
    constexpr int kAccounts = 40;
    // Counts the threads whose connection is open. Each one waits until the value reaches 2 before
    // its first save, which keeps a slow open from letting the other thread finish alone.
    std::atomic<int> ready{0};
    const auto save_all = [&](std::string* error) {
        auto opened = db::open_store_connection(db::store_file(data_dir()));
        if (!opened) {
            *error = "could not open";
            return;
        }
        // Both connections start together, so their saves of each account overlap.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kAccounts; ++i) {
            // Both threads save identical settings, so the final row is the same whichever of them
            // comes first.
            db::RoutingSettingsSave args{"rk", true, true, std::nullopt};
            if (auto saved = db::save_rovik_settings(*opened, "acct-" + std::to_string(i), args, wrapping_codec()); !saved) {
                *error = saved.error();
            }
        }
    };
    std::string first_error, second_error;
    std::thread first(save_all, &first_error), second(save_all, &second_error);
    first.join();
    second.join();
    EXPECT_EQ(first_error, "");
    EXPECT_EQ(second_error, "");
    // Each of the 40 accounts is saved twice but must have a single row that is switched on.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM rovik_settings WHERE enabled = 1"), std::to_string(kAccounts));
}

// Follows a decision from its input sizes through the insert to later outcome reports, which find
// the row by the id that the insert returned.
TEST_F(RoutingStoreTest, DecisionsAreRecordedAndCompletedByOutcomeReports) {
    // Missing and negative token counts become 0, and 1 << 40 is held to the largest 32-bit value.
    // The size is a share with a ceiling: 50000 tokens give 0.25, and five times as many give 1.0
    // rather than 1.25.
    const struct {
        std::optional<std::int64_t> given;
        std::int32_t tokens;
        float size;
    } sizes[] = {{250000, 250000, 1.0F}, {50000, 50000, 0.25F}, {std::nullopt, 0, 0.0F}, {0, 0, 0.0F},
                 {-7, 0, 0.0F},          {1LL << 40, 2147483647, 1.0F}};
    for (const auto& s : sizes) {
        EXPECT_EQ(db::routing_context_tokens(s.given), s.tokens);
        EXPECT_FLOAT_EQ(db::routing_context_size(db::routing_context_tokens(s.given)), s.size);
    }

    // Only the fields without a useful default are set, so the row read back shows what a decision
    // holds when no routing took place.
    db::NewRovikDecision manual;
    manual.license_key = "acct";
    manual.module = "chat";
    manual.baseline_model = "m-big";
    manual.chosen_model = "m-big";
    manual.reason = "manual-override";
    const std::string id = db::record_rovik_decision(conn(), manual);
    // The expected text reads as three NULLs, then 0 for routed and for both token counts, 0.0 for
    // the size, NULL for the request time, and 1 for both the estimate and the success flag.
    EXPECT_EQ(scalar(conn(), "SELECT quote(rovik_choice) || quote(confidence) || quote(task_complexity) || routed || "
                             "routing_tokens || context_tokens || context_size || quote(request_ms) || tokens_estimated || "
                             "success FROM rovik_decisions WHERE id = '" + id + "'"),
              "NULLNULLNULL0000.0NULL11");

    // Both flags are false, the opposite of what the insert stored, so the report visibly changes
    // them. The costs are exact binary fractions and print without rounding noise.
    db::RovikOutcome full{1200, 100, 50, false, 0.5F, 0.25F, false};
    EXPECT_EQ(*db::report_rovik_outcome(conn(), id, full), 1);
    EXPECT_EQ(scalar(conn(), "SELECT request_ms || '|' || tokens_estimated || success || '|' || actual_cost FROM rovik_decisions"),
              "1200|00|0.25");
    EXPECT_EQ(*db::report_rovik_outcome(conn(), id, {}), 1);  // overwrites: NULLs and the two flags back to 1
    EXPECT_EQ(scalar(conn(), "SELECT quote(request_ms) || quote(prompt_tokens) || quote(actual_cost) || tokens_estimated || "
                             "success FROM rovik_decisions"),
              "NULLNULLNULL11");
    // An unknown id changes zero rows and is not reported as an error.
    EXPECT_EQ(*db::report_rovik_outcome(conn(), "no-such-id", full), 0);

    // A failed insert still answers an id and logs why.
    dbtest::fail_inserts_from(conn(), "rovik_decisions", 0);
    // The capture has to exist before the failing call, otherwise its log line could be missed.
    dbtest::LogCapture logs;
    // The function returns a plain id and no error, so the log is the only sign that the decision
    // was not stored. 36 is the length of a UUID in its hyphenated text form.
    EXPECT_EQ(db::record_rovik_decision(conn(), manual).size(), 36u);
    EXPECT_TRUE(logs.wait_for("[rovik] could not record decision: injected"));
    dbtest::fail_writes_of(conn(), "rovik_decisions", "UPDATE");
    EXPECT_EQ(db::report_rovik_outcome(conn(), id, full).error(), "Record routing outcome failed: injected");
}

// The clock is passed in, so the window limits can be checked to the second.
TEST_F(RoutingStoreTest, StatisticsWindowIsHeldToOneToThreeHundredSixtyFiveDays) {
    const db::Timestamp now = db::make_timestamp(2026, 6, 30, 12, 0, 0);
    // No value means 30 days, which leads from 30 June to 31 May. Zero and negative values are
    // raised to 1 day, and 1000 is lowered to 365, so it gives the same start as 365 itself.
    const struct {
        std::optional<std::int64_t> days;
        const char* start;
    } windows[] = {
        {std::nullopt, "2026-05-31 12:00:00"}, {0, "2026-06-29 12:00:00"},  {-5, "2026-06-29 12:00:00"},
        {1, "2026-06-29 12:00:00"},            {1000, "2025-06-30 12:00:00"}, {365, "2025-06-30 12:00:00"},
    };
    for (const auto& w : windows) {
        EXPECT_EQ(db::to_store_text(db::rovik_stats_window_start(w.days, now)), w.start);
    }

    // Writes the row directly because the test needs control over created_at.
    const auto add = [&](const char* id, const char* key, const char* created_at) {
        exec(std::string("INSERT INTO rovik_decisions (id, license_key, module, baseline_model, chosen_model, reason, "
                         "created_at) VALUES ('") + id + "', '" + key + "', 'chat', 'a', 'a', 'routing-off', '" + created_at + "')");
    };
    // These two rows lie on either side of a one-day window's start. The first is exactly on it
    // and belongs to the window; the second is one second older and does not.
    add("at-limit", "acct", "2026-06-29 12:00:00");
    add("second-early", "acct", "2026-06-29 11:59:59");
    add("newest", "acct", "2026-06-30 11:00:00");
    add("other-account", "other", "2026-06-30 11:00:00");
    auto rows = db::load_rovik_stats_decisions(conn(), "acct", 1, now);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    // The newest row comes first, although it was inserted after the other.
    EXPECT_EQ(rows->at(0).id, "newest");
    EXPECT_EQ(rows->at(1).id, "at-limit");
    EXPECT_TRUE(db::load_rovik_stats_decisions(conn(), "nobody", std::nullopt, now)->empty());

    // A window start with a fraction sorts after a stored time of the same second.
    EXPECT_EQ(db::load_rovik_decisions_since(conn(), "acct", db::make_timestamp(2026, 6, 29, 12, 0, 0, std::chrono::milliseconds(5)))->size(), 1u);

    // As text, this broken time sorts after the window's start, so the row is selected and then
    // fails to parse. One unreadable row fails the whole read, and the message names the column
    // and the value.
    exec("INSERT INTO rovik_decisions (id, license_key, module, baseline_model, chosen_model, reason, created_at) "
         "VALUES ('bad', 'acct', 'c', 'a', 'a', 'r', '2026-06-30 zz')");
    EXPECT_EQ(db::load_rovik_stats_decisions(conn(), "acct", 1, now).error(),
              "Read routing stats failed: Error deserializing field 'created_at': Invalid datetime 2026-06-30 zz");
}

// A chat key and an image key for the same provider are separate rows, told apart by the "image:"
// prefix that image_credential_id puts before the provider id.
TEST_F(RoutingStoreTest, SavingAKeyReplacesTheWholeRowAndChatAndImageKeysStandApart) {
    store_key("acct", "openai");
    store_key("acct", db::image_credential_id("openai"));
    // Only the chat row is changed here. Saving that key again must then lose the error, the base
    // URL and the old creation time, because the row is replaced and not updated.
    exec("UPDATE byok_credentials SET last_error = 'old failure', created_at = '2020-01-01 00:00:00', "
         "base_url = 'https://x' WHERE provider_id = 'openai'");
    store_key("acct", "openai");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM byok_credentials"), "2");
    auto chat = db::load_chat_credential(conn(), "acct", "openai")->value();
    EXPECT_FALSE(chat.last_error);
    EXPECT_FALSE(chat.base_url);
    // A text comparison is enough: a creation time kept from 2020 would sort before "2025".
    EXPECT_GT(db::to_store_text(chat.created_at), "2025");
    EXPECT_EQ(chat.ciphertext, "c-openai");

    store_key("acct", "groq");
    store_key("acct", db::image_credential_id("fal"));
    store_key("other", "openai");
    EXPECT_EQ(providers(*db::load_credentials(conn(), "acct")),
              (std::vector<std::string>{"groq", "image:fal", "image:openai", "openai"}));
    ASSERT_TRUE(db::remove_image_key(conn(), "acct", "openai"));
    // Only the "image:" rows of this account are listed, so the chat keys for openai and groq and
    // the other account's key do not appear.
    EXPECT_EQ(providers(*db::load_image_credentials(conn(), "acct")), std::vector<std::string>{"image:fal"});
    EXPECT_TRUE(db::load_chat_credential(conn(), "acct", "openai")->has_value());  // the chat key stays
    exec("INSERT INTO byok_credentials (license_key, provider_id, ciphertext, nonce) VALUES ('acct', 'IMAGE:x', 'c', 'n')");
    // The two rows are "image:fal" and "IMAGE:x".
    EXPECT_EQ(db::load_image_credentials(conn(), "acct")->size(), 2u);  // LIKE ignores ASCII case

    dbtest::fail_inserts_from(conn(), "byok_credentials", 0);
    EXPECT_EQ(db::store_provider_key(conn(), {"acct", "xai", {}, "c", "n", ""}).error(), "Could not save the key: injected");
}

// The base URL "  " counts as none, so the openai key still serves images, while openrouter's
// proxy rules its key out. The fal key has no base URL and is refused all the same, as a chat key
// for fal is not used for images.
TEST_F(RoutingStoreTest, AChatKeyServesImagesOnlyForItsProvidersAndWithoutACustomBaseUrl) {
    store_key("acct", "google");
    store_key("acct", "openai", "  ");
    store_key("acct", "openrouter", "https://proxy.example");
    store_key("acct", "fal");
    const struct {
        const char* provider;
        const char* found;
    } cases[] = {{"google", "google"}, {"openai", "openai"}, {"openrouter", ""}, {"fal", ""}, {"bfl", ""}};
    for (const auto& c : cases) {
        auto key = db::load_image_credential(conn(), "acct", c.provider);
        ASSERT_TRUE(key) << key.error();
        // An empty optional means that no usable key was found, which is a normal answer and not
        // an error.
        EXPECT_EQ(*key ? (*key)->provider_id : "", c.found) << c.provider;
    }
    // Now both kinds of key exist for google, and the one saved for images wins over the chat key.
    store_key("acct", db::image_credential_id("google"));
    EXPECT_EQ(db::load_image_credential(conn(), "acct", "google")->value().provider_id, "image:google");
}

// Chat and image failures are shortened by different rules. Both collapse whitespace and keep 140
// characters, but only the chat form adds an ellipsis when something was cut, and only it replaces
// the known "no pictures" errors, in any letter case, with the fixed notice.
TEST_F(RoutingStoreTest, KeyFailuresAreStoredInTheirShortForms) {
    EXPECT_EQ(db::kTextOnlyModelNotice,
              "This model reads text only \u2014 it cannot take a picture. Pick a model marked \"Reads pictures\".");
    const std::string long_text(200, 'x');
    // A text of exactly 140 characters is not cut and gets no ellipsis. The last case has 142
    // characters, and the first "é" is the 140th. It must survive whole, so the limit counts
    // characters; counting bytes would split it.
    const struct {
        std::string failure, chat, image;
    } cases[] = {
        {long_text, std::string(140, 'x') + "…", std::string(140, 'x')},
        {std::string(140, 'y'), std::string(140, 'y'), std::string(140, 'y')},
        {"  rate\n\tlimited   now ", "rate limited now", "rate limited now"},
        {"messages: content must be a string", std::string(db::kTextOnlyModelNotice), "messages: content must be a string"},
        {"image input not supported", std::string(db::kTextOnlyModelNotice), "image input not supported"},
        {"Image input is Not Supported", std::string(db::kTextOnlyModelNotice), "Image input is Not Supported"},
        {"Messages: Content Must Be A String", std::string(db::kTextOnlyModelNotice), "Messages: Content Must Be A String"},
        {std::string(139, 'a') + "ééé", std::string(139, 'a') + "é…", std::string(139, 'a') + "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::chat_key_failure_text(c.failure), c.chat) << c.failure;
        EXPECT_EQ(db::image_key_failure_text(c.failure), c.image) << c.failure;
    }

    store_key("acct", "openai");
    store_key("acct", db::image_credential_id("openai"));
    // Backdating both rows shows which of the next two calls moves updated_at.
    exec("UPDATE byok_credentials SET updated_at = '2020-01-01 00:00:00'");
    EXPECT_EQ(*db::record_chat_key_failure(conn(), "acct", "openai", long_text), 1);
    EXPECT_EQ(*db::set_image_key_failure(conn(), "acct", "openai", long_text), 1);
    // SQLite's length counts characters, so the ellipsis makes 141 for the chat key against 140
    // for the image key. The last digit shows that a chat failure moves updated_at and an image
    // failure does not.
    EXPECT_EQ(column_texts(conn(), "SELECT provider_id || '|' || length(last_error) || '|' || (updated_at > '2020-01-01 00:00:00') "
                                   "FROM byok_credentials ORDER BY provider_id"),
              (std::vector<std::string>{"image:openai|140|0", "openai|141|1"}));
    exec("UPDATE byok_credentials SET updated_at = '2020-01-01 00:00:00'");
    ASSERT_TRUE(db::clear_chat_key_failure(conn(), "acct", "openai"));
    ASSERT_TRUE(db::set_image_key_failure(conn(), "acct", "openai", std::nullopt));
    // Clearing an error leaves updated_at alone for both kinds of key, unlike recording a chat
    // failure.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM byok_credentials WHERE last_error IS NULL AND updated_at = '2020-01-01 00:00:00'"), "2");
    // No key was stored for this provider, so there is no row to mark and the answer is 0.
    EXPECT_EQ(*db::record_chat_key_failure(conn(), "acct", "duzive", "x"), 0);
}

TEST_F(RoutingStoreTest, RemovingTheSelectedKeyFallsBackToTheManagedProvider) {
    store_key("acct", "openai");
    store_key("acct", "groq");
    ASSERT_TRUE(db::select_chat_provider(conn(), "acct", "openai", "gpt-x", known_provider));
    // The removed key is not the selected one, so the selection with its model must stay as it is.
    ASSERT_TRUE(db::remove_chat_key(conn(), "acct", "groq"));
    EXPECT_EQ(scalar(conn(), "SELECT provider_id || '|' || model FROM cloud_provider_selection"), "openai|gpt-x");
    ASSERT_TRUE(db::remove_chat_key(conn(), "acct", "openai"));
    // The model goes together with the provider, since "gpt-x" belonged to the key that was
    // removed.
    EXPECT_EQ(scalar(conn(), "SELECT provider_id || '|' || quote(model) FROM cloud_provider_selection"), "duzive|NULL");
    // Removing a key that does not exist counts as success.
    ASSERT_TRUE(db::remove_chat_key(conn(), "acct", "never-saved"));

    store_key("acct", db::image_credential_id("fal"));
    // The selection stores the bare id "fal" while the key's row is "image:fal", so the removal
    // has to match the two across the prefix.
    ASSERT_TRUE(db::store_selection(conn(), db::SelectionKind::Image, "acct", "fal", "flux"));
    ASSERT_TRUE(db::remove_image_key(conn(), "acct", "fal"));
    EXPECT_EQ(scalar(conn(), "SELECT provider_id || '|' || quote(model) FROM image_provider_selection"), "duzive|NULL");

    // The delete and the reset stand or fall together.
    store_key("acct", "openai");
    ASSERT_TRUE(db::select_chat_provider(conn(), "acct", "openai", std::nullopt, known_provider));
    // Only the write of the selection fails here. The key must still be there afterwards, which
    // shows that its deletion was undone along with the failed reset.
    dbtest::fail_inserts_from(conn(), "cloud_provider_selection", 0);
    EXPECT_EQ(db::remove_chat_key(conn(), "acct", "openai").error(), "Could not switch provider: injected");
    EXPECT_TRUE(db::load_chat_credential(conn(), "acct", "openai")->has_value());
    dbtest::fail_writes_of(conn(), "byok_credentials", "DELETE");
    // Both writes would now fail, and the message is the one for the key, so the delete is tried
    // before the selection is reset.
    EXPECT_EQ(db::remove_chat_key(conn(), "acct", "openai").error(), "Could not remove the key: injected");
}

// The id is checked before the key: "nope" has no key either, yet the answer is that the provider
// is unknown.
TEST_F(RoutingStoreTest, ChoosingAProviderNeedsAKnownIdAndASavedKey) {
    EXPECT_EQ(db::select_chat_provider(conn(), "acct", "nope", std::nullopt, known_provider).error(), "Unknown provider: nope");
    EXPECT_EQ(db::select_chat_provider(conn(), "acct", "openai", std::nullopt, known_provider).error(),
              "Save a key for that provider first.");
    // A key saved by another account does not count, so the same refusal comes back.
    store_key("other", "openai");
    EXPECT_EQ(db::select_chat_provider(conn(), "acct", "openai", std::nullopt, known_provider).error(),
              "Save a key for that provider first.");
    // The managed provider needs no saved key and is accepted although known_provider returns
    // false for it.
    ASSERT_TRUE(db::select_chat_provider(conn(), "acct", "duzive", std::nullopt, known_provider));

    store_key("acct", "openai");
    // A failure is stored first so that the choice has something to clear: selecting a provider
    // again removes the old error from its key.
    ASSERT_TRUE(db::record_chat_key_failure(conn(), "acct", "openai", "boom"));
    ASSERT_TRUE(db::select_chat_provider(conn(), "acct", "openai", "gpt-x", known_provider));
    EXPECT_FALSE(db::load_chat_credential(conn(), "acct", "openai")->value().last_error);

    // The lookup returns a selection and not a result, so it has no way to report an error and
    // must always have a provider to answer with.
    const auto effective = [&](const char* account) {
        const auto s = db::load_effective_selection(conn(), db::SelectionKind::Chat, account, known_provider);
        return s.provider_id + "|" + s.model.value_or("none");
    };
    EXPECT_EQ(effective("acct"), "openai|gpt-x");
    EXPECT_EQ(effective("nobody"), "duzive|none");
    // Stands for a selection whose provider is no longer known. It falls back as a whole: the
    // stored model "m" is dropped as well, so it is never paired with the managed provider.
    exec("INSERT INTO cloud_provider_selection (license_key, provider_id, model) VALUES ('gone', 'retired', 'm')");
    EXPECT_EQ(effective("gone"), "duzive|none");
    exec("DROP TABLE cloud_provider_selection");
    EXPECT_EQ(effective("acct"), "duzive|none");  // a failed read is the managed default too
}

}  // namespace
