// Local profiles through the dispatcher: creation with the PIN hashed and never shown, signing in
// with the PIN as one transaction, and the signed-in profile.
#include <gtest/gtest.h>

#include "core/password_hash.h"
#include "core/uuid.h"
#include "handlers/content_test_support.h"

namespace {

using core::Json;

// Adds direct access to the users table beside the commands: tests write rows that create_user
// would not make, then read columns back with SQL, since the answers do not show the PIN.
class Profiles : public handlers_test::ContentTest {
protected:
    // A profile written as an earlier install did, with its PIN in clear.
    void insert_profile(const std::string& id, const std::string& pin, const std::string& logged_in) {
        // ?1 is bound once and used twice, so a profile's name equals its id. The signed-in flag
        // is stored as text, which lets a test write values such as "True" or "1".
        auto done = store->execute("INSERT INTO users (id, name, pin, is_admin, is_logged_in) VALUES (?1, ?1, ?2, 'false', ?3)",
                                   {db::Value(id), db::Value(pin), db::Value(logged_in)});
        // A failed ASSERT returns from this helper and not from the calling test, so the test goes
        // on with the row absent.
        ASSERT_TRUE(done) << done.error();
    }
    // Joins the rows as id=flag pairs in id order, so one string shows the whole sign-in state:
    // "new" signed out and "old" signed in give "new=false,old=true".
    std::string logged_in_flags() {
        return text_of("SELECT group_concat(id || '=' || is_logged_in, ',') FROM (SELECT * FROM users ORDER BY id)");
    }
};

TEST_F(Profiles, AnAdminStartsSignedInAndNoAnswerShowsThePin) {
    // isAdmin travels as the text "true", not as a JSON boolean, and is_logged_in comes back as
    // text in the same way.
    const Json admin = call("create_user", {{"name", "Ada"}, {"pin", "1234"}, {"gender", "f"}, {"profile", "p.png"}, {"isAdmin", "true"}});
    EXPECT_TRUE(core::is_uuid(admin["id"].get<std::string>()));
    EXPECT_EQ(admin["is_logged_in"], "true");
    const Json pupil = call("create_user", {{"name", "Bo"}, {"pin", ""}, {"gender", "m"}, {"profile", ""}, {"isAdmin", "false"}});
    EXPECT_EQ(pupil["is_logged_in"], "false");
    const Json signed_in = call("get_logged_in_user");
    ASSERT_EQ(signed_in.size(), 1u);
    EXPECT_EQ(signed_in[0]["id"], admin["id"]);
    // The whole dumped answer is searched, so a PIN or its hash would be found under whatever key
    // it appeared, nested or not.
    for (const Json& answer : {admin, pupil, call("list_users"), signed_in}) {
        EXPECT_EQ(answer.dump().find("1234"), std::string::npos);
        EXPECT_EQ(answer.dump().find("pbkdf2"), std::string::npos);
    }
    EXPECT_TRUE(core::is_password_hash(text_of("SELECT pin FROM users WHERE name = 'Ada'")));
    // Projects are made for the signed-in profile.
    EXPECT_EQ(call("projects")["user_id"], admin["id"]);
}

TEST_F(Profiles, TheRightPinMovesTheSignInAndAWrongOneChangesNothing) {
    const Json pupil = call("create_user", {{"name", "Bo"}, {"pin", ""}, {"gender", "m"}, {"profile", ""}, {"isAdmin", "false"}});
    // The old profile is written after Bo and already signed in, which gives login_user a flag to
    // clear as well as one to set.
    insert_profile("a-old", "0000", "true");
    const std::string id = pupil["id"].get<std::string>();
    // Bo's id is a fresh UUID and may sort before or after "a-old", so the state is compared with
    // this snapshot instead of a fixed string.
    const std::string before = logged_in_flags();
    // Bo's PIN is the empty text, which "0" must not match. An unknown id answers false as well
    // and does not reject, even with an empty PIN.
    EXPECT_EQ(call("login_user", {{"pin", "0"}, {"id", id}}), false);
    EXPECT_EQ(call("login_user", {{"pin", ""}, {"id", "nobody"}}), false);
    EXPECT_EQ(logged_in_flags(), before);
    EXPECT_EQ(call("login_user", {{"pin", ""}, {"id", id}}), true);
    // group_concat equals the bare id when exactly one row is signed in; a second one would add a
    // comma and another id.
    EXPECT_EQ(text_of("SELECT group_concat(id) FROM users WHERE is_logged_in = 'true'"), id);
    EXPECT_EQ(text_of("SELECT is_logged_in FROM users WHERE id = 'a-old'"), "false");
    EXPECT_EQ(call("get_logged_in_user")[0]["id"], id);
}

TEST_F(Profiles, APlainPinOfAnEarlierInstallSignsInAndIsStoredHashed) {
    insert_profile("legacy", "4321", "false");
    // The trailing space must make the PIN wrong: the text is compared without trimming. The
    // refused attempt must also leave the clear PIN in place, because the hash is written on a
    // successful sign-in.
    EXPECT_EQ(call("login_user", {{"pin", "4321 "}, {"id", "legacy"}}), false);
    EXPECT_EQ(text_of("SELECT pin FROM users"), "4321");
    EXPECT_EQ(call("login_user", {{"pin", "4321"}, {"id", "legacy"}}), true);
    const std::string stored = text_of("SELECT pin FROM users");
    EXPECT_TRUE(core::is_password_hash(stored));
    EXPECT_TRUE(core::verify_password("4321", stored));
    // The stored value is now a hash, so this second sign-in takes the hashed path where the first
    // took the plain one.
    EXPECT_EQ(call("login_user", {{"pin", "4321"}, {"id", "legacy"}}), true);
}

TEST_F(Profiles, AFailedSignInWriteRejectsAndKeepsTheOldProfileSignedIn) {
    insert_profile("old", "1111", "true");
    insert_profile("new", "2222", "false");
    // The trigger refuses updates that set the flag to 'true' but lets those setting 'false'
    // through. Clearing the old profile's flag can therefore succeed, and finding it still set
    // afterwards means that the step was undone or not reached.
    exec("CREATE TRIGGER refuse_sign_in BEFORE UPDATE ON users WHEN NEW.is_logged_in = 'true' "
         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    EXPECT_EQ(rejection("login_user", {{"pin", "2222"}, {"id", "new"}}), "Failed to log in user: injected failure");
    EXPECT_EQ(logged_in_flags(), "new=false,old=true");
    EXPECT_EQ(text_of("SELECT pin FROM users WHERE id = 'new'"), "2222");  // the upgrade rolled back too
    EXPECT_EQ(call("get_logged_in_user")[0]["id"], "old");
}

// Neither "True" nor "1" counts, so with rows a and b alone the answer is an empty array. Once c
// and d both hold "true", a new project belongs to c.
TEST_F(Profiles, OnlyTheExactTextTrueCountsAsSignedIn) {
    insert_profile("a", "1", "True");
    insert_profile("b", "1", "1");
    EXPECT_EQ(call("get_logged_in_user"), Json::array());
    insert_profile("c", "1", "true");
    insert_profile("d", "1", "true");
    EXPECT_EQ(call("projects")["user_id"], "c");  // the first in the store's order
}

TEST_F(Profiles, StoreFailuresGiveTheCommandsTexts) {
    fail_every("INSERT", "users");
    EXPECT_EQ(rejection("create_user", {{"name", "A"}, {"pin", "1"}, {"gender", "f"}, {"profile", ""}, {"isAdmin", "false"}}),
              "Error saving new user: injected failure");
    // The missing id is reported as an argument error with its own text, before any store error.
    EXPECT_EQ(rejection("login_user", {{"pin", "1"}}),
              "invalid args `id` for command `login_user`: command login_user missing required key id");
    // With the table gone the reads fail too. Just the start of each text is checked, since the
    // rest comes from the database. login_user shares the text of list_users here.
    exec("DROP TABLE users;");
    EXPECT_TRUE(rejection("list_users").starts_with("Error listing users: "));
    EXPECT_TRUE(rejection("login_user", {{"pin", "1"}, {"id", "a"}}).starts_with("Error listing users: "));
    EXPECT_TRUE(rejection("get_logged_in_user").starts_with("error loading foo: "));
}

}  // namespace
