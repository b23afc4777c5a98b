// The installation row, local profiles, group chat messages and PDF embedding statuses on a
// migrated store: the default row and the model-download row, creating profiles and signing in
// with a PIN (hashed, or kept in clear by an earlier install), chat paging and account scoping,
// injected failures, and the JSON forms.
#include "db/rows_accounts.h"
#include "db/tables_accounts.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "core/password_hash.h"
#include "db_test_support.h"

namespace {

using dbtest::column_texts;
using dbtest::scalar;

// A cheap cost keeps the profile tests fast; the production cost is covered by the core tests.
constexpr int kTestCost = 1000;

// Calls the db functions for the installation row, profiles, chat messages and PDF statuses on a
// migrated store, then reads the tables with plain SQL, so that a mistake in the reading functions
// cannot hide one in the writing functions. Flags such as is_logged_in are the texts 'true' and
// 'false', not numbers. Injected failures and removed tables mostly come at the end of a test,
// after the checks that need a working store.
class AccountsStoreTest : public dbtest::MigratedStoreTest {
protected:
    // Gender and picture are fixed so that a test can spell out the whole JSON of a profile. A
    // failure is recorded and an empty User returned, because a function with a result cannot use
    // ASSERT; reading its optional fields is then not allowed.
    db::User create(const char* name, const char* pin, const char* is_admin) {
        db::NewUser user;
        user.name = name;
        user.pin = pin;
        user.gender = "f";
        user.profile = "p.png";
        user.is_admin = is_admin;
        auto created = db::create_user(conn(), user, kTestCost);
        EXPECT_TRUE(created) << created.error();
        return created ? *created : db::User{};
    }

    // Sorted by name, so the comparison does not depend on row order. The tests expect one name at
    // most, since signing in signs the others out.
    std::vector<std::string> signed_in() {
        return column_texts(conn(), "SELECT name FROM users WHERE is_logged_in = 'true' ORDER BY name");
    }

    // `count` messages of group "g" under key "k", one second apart, "m1" the oldest.
    void add_messages(int count, const char* key = "k") {
        // The recursive query counts from 1 to count and adds i seconds to the start, so the
        // highest number is the newest message. It starts from one row, so even a count of 0 gives
        // a message. The key is part of the id, which lets two calls with different keys share a
        // group without a clash. The .25 in updated_at is there for the JSON check of fractions.
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
             ") INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content, license_key, created_at, "
             "updated_at) SELECT '" + key + "-m' || i, 'g', 's', 'S', 'm' || i, '" + key +
             "', datetime('2026-01-01 00:00:00', '+' || i || ' seconds'), '2026-02-01 00:00:00.25' FROM n");
    }
};

TEST_F(AccountsStoreTest, DefaultInstallationRowIsMadeOnceAndHidesItsPassword) {
    auto first = db::get_or_create_system_config(conn());
    ASSERT_TRUE(first) << first.error();
    // The second call must find the first row and not add another; the same id and a count of 1
    // show it.
    auto second = db::get_or_create_system_config(conn());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->id, second->id);
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM system"), "1");
    // IS NULL gives 1 in SQLite, so 11111 means that all five optional columns are null and not
    // empty text.
    EXPECT_EQ(scalar(conn(), "SELECT version || '|' || verified || '|' || initial || '|' || (machine_id IS NULL) || "
                             "(preference IS NULL) || (email IS NULL) || (password IS NULL) || (license_key IS NULL) "
                             "FROM system"),
              "1.0.0|false|true|11111");
    // A null key is read as empty text, not as an error.
    EXPECT_EQ(*db::system_account_key(conn()), "");

    // The key is stored with quotation marks around it, and system_account_key turns each of them
    // into a space: the result is the key with a blank on both sides.
    exec(R"(UPDATE system SET license_key = '"KEY-1"', password = 'pbkdf2_sha256$1$c2FsdA==$x')");
    EXPECT_EQ(*db::system_account_key(conn()), " KEY-1 ");
    const core::Json json = db::load_system_row(conn())->value();
    // The JSON shows the password as null although the column now holds one, and gives the license
    // key as stored, with its quotation marks.
    EXPECT_EQ(json.dump(), R"({"id":")" + *first->id +
                               R"(","machine_id":null,"version":"1.0.0","verified":"false","preference":null,)"
                               R"("initial":"true","email":null,"password":null,"license_key":"\"KEY-1\""})");

    // With a row present the function would just return it. Deleting the row forces an insert,
    // which is then made to fail.
    exec("DELETE FROM system");
    dbtest::fail_inserts_from(conn(), "system", 0);
    dbtest::LogCapture logs;
    auto failed = db::get_or_create_system_config(conn());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to create system config: injected");
    EXPECT_TRUE(logs.wait_for("Error creating system config: injected"));
}

TEST_F(AccountsStoreTest, ModelDownloadRowAndTheEndOfTheFirstRunSetup) {
    ASSERT_TRUE(db::get_or_create_system_config(conn()));
    auto downloaded = db::insert_model_download_row(conn(), "1.5.212");
    ASSERT_TRUE(downloaded) << downloaded.error();
    // In SQL, joining anything with null gives null, so a match proves that machine_id, email,
    // password, license_key and preference are empty texts here, unlike the nulls of the default
    // row.
    EXPECT_EQ(scalar(conn(), "SELECT machine_id || '|' || version || '|' || verified || '|' || initial || '|' || email || "
                             "password || license_key || preference FROM system WHERE version = '1.5.212'"),
              "|1.5.212|false|false|");

    // The setup writes the new row back into every row, with initial "true".
    ASSERT_TRUE(db::mark_initial_setup_done(conn(), *downloaded));
    // Two rows exist by now, the default one and the download one. Both come out with version
    // 1.5.212, which shows that the update has no row filter.
    EXPECT_EQ(column_texts(conn(), "SELECT version || '|' || initial || '|' || email FROM system"),
              (std::vector<std::string>{"1.5.212|true|", "1.5.212|true|"}));

    // A password given in clear is stored as its hash.
    db::SystemConfig with_password;
    with_password.password = "installation secret";
    ASSERT_TRUE(db::update_system_all_rows(conn(), with_password));
    // The update reached both rows with the same values, so any one of them will do.
    const std::string stored = scalar(conn(), "SELECT password FROM system LIMIT 1");
    EXPECT_TRUE(core::is_password_hash(stored)) << stored;

    // The two failures are worded differently: the update adds its own prefix, the insert passes
    // on the database's message bare.
    dbtest::fail_writes_of(conn(), "system", "UPDATE");
    EXPECT_EQ(db::mark_initial_setup_done(conn(), *downloaded).error(), "Failed to update system state: injected");
    dbtest::fail_inserts_from(conn(), "system", 0);
    EXPECT_EQ(db::insert_model_download_row(conn(), "2").error(), "injected");
}

TEST_F(AccountsStoreTest, NewProfileTakesItsAdminTextAsSignInFlagAndSignsTheOthersOut) {
    const db::User ann = create("ann", "1111", "true");
    EXPECT_EQ(ann.is_logged_in, "true");
    // The returned profile carries the hash and not the PIN, and it is the same hash that was
    // stored.
    EXPECT_TRUE(core::is_password_hash(*ann.pin));
    EXPECT_EQ(scalar(conn(), "SELECT pin FROM users"), *ann.pin);
    // bob is created with 'false', so he is not signed in and ann stays. cy comes with 'true', is
    // signed in at once and ann is signed out.
    create("bob", "2222", "false");
    EXPECT_EQ(signed_in(), std::vector<std::string>{"ann"});
    create("cy", "3333", "true");
    EXPECT_EQ(signed_in(), std::vector<std::string>{"cy"});

    const core::Json json = ann;
    // The pin is null in the JSON even though the struct holds its hash.
    EXPECT_EQ(json.dump(), R"({"id":")" + *ann.id +
                               R"(","name":"ann","pin":null,"gender":"f","profile":"p.png","is_admin":"true","is_logged_in":"true"})");
    EXPECT_EQ(db::list_users(conn())->size(), 3u);
    EXPECT_EQ(*db::logged_in_user_id(conn()), *db::load_users_by_id(conn(), scalar(conn(), "SELECT id FROM users WHERE name = 'cy'"))->at(0).id);

    // The insert and the sign-out stand or fall together.
    dbtest::fail_writes_of(conn(), "users", "UPDATE");
    // Updates are refused but inserts still work at this point, so the count of 3 shows that the
    // row of dee was rolled back. The 'true' matters, as it makes signing the others out part of
    // the call.
    db::NewUser dee;
    dee.name = "dee";
    dee.is_admin = "true";
    EXPECT_EQ(db::create_user(conn(), dee, kTestCost).error(), "Error saving new user: injected");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM users"), "3");
    EXPECT_EQ(signed_in(), std::vector<std::string>{"cy"});
    dbtest::fail_inserts_from(conn(), "users", 0);
    EXPECT_EQ(db::create_user(conn(), dee, kTestCost).error(), "Error saving new user: injected");
}

TEST_F(AccountsStoreTest, SignInChecksThePinAndUpgradesAClearOne) {
    const db::User ann = create("ann", "1111", "false");
    create("bob", "2222", "true");
    // Written with SQL because create_user would hash the PIN.
    exec("INSERT INTO users (id, name, pin, is_admin, is_logged_in) VALUES ('old', 'old', '4321', 'false', 'false')");

    // A wrong PIN and an unknown id both give false as a normal result, not an error, and bob
    // stays signed in.
    EXPECT_FALSE(*db::login_user(conn(), *ann.id, "2222", kTestCost));
    EXPECT_FALSE(*db::login_user(conn(), "nobody", "1111", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"bob"});

    EXPECT_TRUE(*db::login_user(conn(), *ann.id, "1111", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"ann"});

    // A failed attempt must leave the clear PIN alone; the hash replaces it after the right PIN
    // has been given.
    EXPECT_FALSE(*db::login_user(conn(), "old", "4322", kTestCost));
    EXPECT_EQ(scalar(conn(), "SELECT pin FROM users WHERE id = 'old'"), "4321");
    EXPECT_TRUE(*db::login_user(conn(), "old", "4321", kTestCost));
    const std::string upgraded = scalar(conn(), "SELECT pin FROM users WHERE id = 'old'");
    EXPECT_TRUE(core::is_password_hash(upgraded)) << upgraded;
    // The same PIN must work again, this time checked against the new hash.
    EXPECT_TRUE(*db::login_user(conn(), "old", "4321", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"old"});

    // The flag updates' outcome does not change the answer.
    dbtest::fail_writes_of(conn(), "users", "UPDATE");
    // login_user answers for the PIN alone: it returns true although no flag could be changed, and
    // old is still the one signed in. sign_in_profile, tested further down, reports such a failure
    // as an error.
    EXPECT_TRUE(*db::login_user(conn(), *ann.id, "1111", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"old"});

    // Renaming the table makes every statement on users fail, so these three check the texts of
    // read errors.
    exec("ALTER TABLE users RENAME TO users_moved");
    EXPECT_EQ(db::login_user(conn(), "old", "4321", kTestCost).error(), "Error listing users: no such table: users");
    EXPECT_EQ(db::list_users(conn()).error(), "Error listing users: no such table: users");
    EXPECT_EQ(db::logged_in_user_id(conn()).error(), "error loading foo: no such table: users");
}

TEST_F(AccountsStoreTest, SignInRehashesAPinOfAnotherCostAndRefusesAnInsaneCost) {
    // Stored by an install whose cost was the lowest still accepted: signing in moves it to today's.
    const std::string older = *core::hash_password("1111", core::kMinStoredIterations);
    exec("INSERT INTO users (id, name, pin, is_admin, is_logged_in) VALUES ('ann', 'ann', '" + older + "', 'false', 'false')");
    EXPECT_TRUE(*db::login_user(conn(), "ann", "1111", kTestCost));
    const std::string rehashed = scalar(conn(), "SELECT pin FROM users WHERE id = 'ann'");
    // The cost is the second field of the stored hash, so the new one must start with
    // pbkdf2_sha256$1000$.
    EXPECT_TRUE(rehashed.starts_with("pbkdf2_sha256$" + std::to_string(kTestCost) + "$")) << rehashed;
    // The whole stored text is compared, so a needless rehash at the same cost with a new salt
    // would show. This sign-in also means that kTestCost may not be set below the lowest accepted
    // cost.
    EXPECT_TRUE(*db::login_user(conn(), "ann", "1111", kTestCost));
    EXPECT_EQ(scalar(conn(), "SELECT pin FROM users WHERE id = 'ann'"), rehashed) << "today's cost is kept";

    // A cost no install ever used (planted, or damaged) opens nothing, even with the right PIN.
    const std::string planted = *core::hash_password("2222", 10);
    exec("INSERT INTO users (id, name, pin, is_admin, is_logged_in) VALUES ('bob', 'bob', '" + planted + "', 'false', 'false')");
    // The refusal is a plain false like a wrong PIN, and the row is not rehashed to the current
    // cost.
    EXPECT_FALSE(*db::login_user(conn(), "bob", "2222", kTestCost));
    EXPECT_EQ(scalar(conn(), "SELECT pin FROM users WHERE id = 'bob'"), planted);
}

TEST_F(AccountsStoreTest, AStrictSignInRejectsAFailedStepAndLeavesEverythingAsItWas) {
    // Each step of the sign-in fails in turn; the earlier steps roll back with it.
    struct Case {
        const char* step;
        const char* when;
    };
    // The conditions pick out an update by the value it writes. IS NOT is used for the PIN
    // because, unlike <>, it also works when one side is null.
    const Case cases[] = {
        {"signing everyone out", "NEW.is_logged_in = 'false'"},
        {"signing the profile in", "NEW.is_logged_in = 'true'"},
        {"storing the PIN hashed", "NEW.pin IS NOT OLD.pin"},
    };
    // cy starts signed in, so signing everyone out has a visible effect that the rollback must
    // take back. old has a clear PIN, without which the hashing step would not run.
    exec("INSERT INTO users (id, name, pin, is_admin, is_logged_in) VALUES ('cy', 'cy', '1', 'false', 'true'), "
         "('old', 'old', '4321', 'false', 'false')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON users WHEN ") + c.when +
             " BEGIN SELECT RAISE(ABORT, 'injected'); END");
        EXPECT_EQ(db::sign_in_profile(conn(), "old", "4321", kTestCost).error(), "Failed to log in user: injected");
        // Whichever step fails, cy is still signed in and the PIN still clear, so the three
        // updates share one transaction.
        EXPECT_EQ(signed_in(), std::vector<std::string>{"cy"});
        EXPECT_EQ(scalar(conn(), "SELECT pin FROM users WHERE id = 'old'"), "4321");
        // The trigger has the same name in each round, so it must go before the next one is
        // created.
        exec("DROP TRIGGER refuse");
    }

    // With no trigger left, a wrong PIN changes nothing and gives false, and the right one carries
    // out all three steps.
    EXPECT_FALSE(*db::sign_in_profile(conn(), "old", "4322", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"cy"});
    EXPECT_TRUE(*db::sign_in_profile(conn(), "old", "4321", kTestCost));
    EXPECT_EQ(signed_in(), std::vector<std::string>{"old"});
    EXPECT_TRUE(core::is_password_hash(scalar(conn(), "SELECT pin FROM users WHERE id = 'old'")));
    exec("ALTER TABLE users RENAME TO users_moved");
    EXPECT_EQ(db::sign_in_profile(conn(), "old", "4321", kTestCost).error(), "Error listing users: no such table: users");
}

// The text 10 stands in for the id when nobody is signed in, and it is a normal result. It is
// given for an empty table and also when profiles exist but are all signed out.
TEST_F(AccountsStoreTest, NoSignedInProfileGivesTen) {
    EXPECT_EQ(*db::logged_in_user_id(conn()), "10");
    create("ann", "1", "false");
    EXPECT_EQ(*db::logged_in_user_id(conn()), "10");
}

TEST_F(AccountsStoreTest, ChatPagesAreClampedAndScopedByAccountKey) {
    add_messages(120);
    // The same group under another key: if the key were ignored, the total below would be 123 or
    // more, not 120.
    add_messages(3, "other");
    // This row names no license key at all. It is found with the empty key further down, and it
    // must not count for k.
    exec("INSERT INTO chat_messages (id, group_id, sender_id, sender_name, message_content) "
         "VALUES ('legacy', 'g', 's', 'S', 'before keys')");

    // per_page is 50 by default and kept between 1 and 100; a page below 1 becomes 1. The total is
    // rounded up: 120 messages at 50 a page make 3 pages. Pages run from new to old, so page 3
    // skips 100 messages and starts at m20. A page past the end is not pulled back: 4 stays 4 and
    // has no rows.
    const struct {
        const char* name;
        std::optional<std::int64_t> page, per_page;
        std::size_t rows;
        const char* newest;
        std::int64_t used_page, used_per_page, total_pages;
    } cases[] = {
        {"defaults", std::nullopt, std::nullopt, 50, "m120", 1, 50, 3},
        {"per_page above 100", std::nullopt, 500, 100, "m120", 1, 100, 2},
        {"per_page 0", 1, 0, 1, "m120", 1, 1, 120},
        {"page 0", 0, 50, 50, "m120", 1, 50, 3},
        {"last page", 3, 50, 20, "m20", 3, 50, 3},
        {"past the end", 4, 50, 0, "", 4, 50, 3},
    };
    for (const auto& c : cases) {
        auto page = db::load_chat_messages(conn(), "g", "k", c.page, c.per_page);
        ASSERT_TRUE(page) << c.name << ": " << page.error();
        EXPECT_EQ(page->messages.size(), c.rows) << c.name;
        // front() on an empty list is undefined, so the row past the end skips this check.
        if (c.rows > 0) {
            EXPECT_EQ(page->messages.front().message_content, c.newest) << c.name;
        }
        EXPECT_EQ(page->total_count, 120) << c.name;
        EXPECT_EQ(page->page, c.used_page) << c.name;
        EXPECT_EQ(page->per_page, c.used_per_page) << c.name;
        EXPECT_EQ(page->total_pages, c.total_pages) << c.name;
    }

    auto empty = db::load_chat_messages(conn(), "no such group", "k", std::nullopt, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_count, 0);
    // With no messages there are 0 pages, not 1, while the call itself still succeeds.
    EXPECT_EQ(empty->total_pages, 0);
    EXPECT_EQ(db::load_chat_messages(conn(), "g", "", std::nullopt, std::nullopt)->messages.at(0).id, "legacy");

    // The limit for recent messages follows the same bounds: 50 when not given, at least 1, at
    // most 100.
    EXPECT_EQ(db::load_recent_chat_messages(conn(), "g", "k", std::nullopt)->size(), 50u);
    EXPECT_EQ(db::load_recent_chat_messages(conn(), "g", "k", 0)->size(), 1u);
    EXPECT_EQ(db::load_recent_chat_messages(conn(), "g", "k", 1000)->size(), 100u);
    EXPECT_EQ(db::load_recent_chat_messages(conn(), "g", "other", 1000)->size(), 3u);

    // With one message a page, page 3 of 3 holds the oldest, m1. The JSON turns the stored times
    // into ISO form with milliseconds and a Z, so .25 becomes .250Z, and it leaves out the license
    // key.
    const core::Json json = *db::load_chat_messages(conn(), "g", "other", 3, 1);
    EXPECT_EQ(json.dump(),
              R"({"messages":[{"id":"other-m1","group_id":"g","sender_id":"s","sender_name":"S","message_content":"m1",)"
              R"("message_type":"text","file_data":null,"created_at":"2026-01-01T00:00:01.000Z",)"
              R"("updated_at":"2026-02-01T00:00:00.250Z"}],"total_count":3,"page":3,"per_page":1,"total_pages":3})");
    db::ChatMessageRow no_id;
    EXPECT_EQ(db::chat_message_to_json(no_id)["id"], "unknown");
}

TEST_F(AccountsStoreTest, ChatMessagesAreSavedWithRetriesAndDeletedByIdAndKey) {
    db::NewChatMessage message{"g", "s1", "Sam", "hello", "file", R"({"name":"a.pdf"})"};
    auto saved = db::save_chat_message(conn(), message, "k");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->license_key, "k");
    EXPECT_EQ(saved->file_data, R"({"name":"a.pdf"})");
    EXPECT_EQ(saved->created_at, saved->updated_at);
    // Without file data the column is stored as null and not as empty text.
    message.file_data.reset();
    ASSERT_TRUE(db::save_chat_message(conn(), message, "other"));
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM chat_messages WHERE file_data IS NULL"), "1");

    // The id exists but belongs to another key, so nothing is deleted; the result is the number of
    // rows, here 0, and not an error.
    EXPECT_EQ(*db::delete_chat_message(conn(), *saved->id, "other"), 0);
    EXPECT_EQ(*db::delete_chat_message(conn(), *saved->id, "k"), 1);
    ASSERT_TRUE(db::save_chat_message(conn(), message, "k"));
    // Deleting a group takes no key: the message under other and the new one under k both go,
    // which makes 2.
    EXPECT_EQ(*db::delete_group_chat_messages(conn(), "g"), 2);

    dbtest::fail_inserts_from(conn(), "chat_messages", 0);
    const auto started = std::chrono::steady_clock::now();
    // The last argument is the base of the pauses between attempts; 2 ms keeps the test short.
    auto failed = db::save_chat_message(conn(), message, "k", std::chrono::milliseconds(2));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to save chat message after 5 retries: injected");
    // Five attempts have four pauses between them, of 1, 2, 3 and 4 times the base: 2 ms times 10
    // is 20 ms. Only a lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * (1 + 2 + 3 + 4)));
}

TEST_F(AccountsStoreTest, EmbeddingStatusIsReplacedPerPdfAndResetAfterDeletion) {
    ASSERT_TRUE(db::record_pdf_embedded(conn(), "/docs/b.pdf", "b.pdf", "model-1", 10));
    const std::string first_id = scalar(conn(), "SELECT id FROM pdf_embedding_status");
    // The same path again: one row remains, but with a new id, so the old row was replaced and not
    // updated in place.
    ASSERT_TRUE(db::record_pdf_embedded(conn(), "/docs/b.pdf", "b.pdf", "model-1", 12));
    ASSERT_TRUE(db::record_pdf_embedded(conn(), "/docs/a.pdf", "a.pdf", "model-2", 3));
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM pdf_embedding_status WHERE pdf_path = '/docs/b.pdf'"), "1");
    EXPECT_NE(scalar(conn(), "SELECT id FROM pdf_embedding_status WHERE pdf_path = '/docs/b.pdf'"), first_id);

    // Resetting keeps the row and returns the number of rows touched; the document is then listed
    // as not embedded, with 0 chunks.
    EXPECT_EQ(*db::reset_pdf_embedding_status(conn(), "/docs/b.pdf"), 1);
    auto all = db::load_pdf_embedding_statuses(conn(), std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->at(0).pdf_name, "a.pdf");
    EXPECT_FALSE(all->at(1).is_embedded);
    EXPECT_EQ(all->at(1).total_chunks, 0);

    // Sets the time to a known value so that the JSON can be compared whole. Unlike the chat
    // times, it is passed on exactly as stored.
    exec("UPDATE pdf_embedding_status SET last_embedded_at = '2026-04-23 10:11:12'");
    // With a path the function returns the row of that document; with none, as above, it returns
    // them all.
    const core::Json one = db::load_pdf_embedding_statuses(conn(), "/docs/a.pdf")->at(0);
    EXPECT_EQ(one.dump(), R"({"pdf_path":"/docs/a.pdf","pdf_name":"a.pdf","is_embedded":true,"embedding_model":"model-2",)"
                          R"("total_chunks":3,"last_embedded_at":"2026-04-23 10:11:12"})");

    exec("DROP TABLE pdf_embedding_status");
    EXPECT_EQ(db::load_pdf_embedding_statuses(conn(), std::nullopt).error(),
              "Failed to prepare query: no such table: pdf_embedding_status");
}

}  // namespace
