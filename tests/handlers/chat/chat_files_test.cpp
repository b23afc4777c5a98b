// Conversation files: the owner rewrite and listing migration, ordering and paging, the store
// copy's retries against a store a second connection holds, a save racing a migration, the
// commands through the dispatcher, and the purge of legacy conversations.
#include "handlers/chat/chat_files.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/rows_ai_usage.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "handlers/chat/chat_purge.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"

namespace {

namespace fs = std::filesystem;
namespace chat = handlers::chat;

// Fixes content, time and model, so that a test names just what it varies: id, owner and role.
chat::ChatMessage message(std::string id, std::string owner, std::string role = "user") {
    return chat::ChatMessage{.id = std::move(id),
                             .user_id = std::move(owner),
                             .content = "hi",
                             .role = std::move(role),
                             .created_at = 1,
                             .model = "m"};
}

// One owner goes to the conversation and to its messages, which is why it is copied and not moved.
// Messages are numbered m0, m1 and so on, and updated_at is open to the caller because the listing
// sorts by it.
chat::ChatHistory history(std::string id, std::string owner, std::int64_t updated_at = 1, int messages = 1) {
    chat::ChatHistory out{.id = std::move(id),
                          .user_id = owner,
                          .title = "t",
                          .created_at = 1,
                          .updated_at = updated_at,
                          .type_field = "openai",
                          .model = "m"};
    for (int i = 0; i < messages; ++i) out.messages.push_back(message("m" + std::to_string(i), owner));
    return out;
}

// A helper that returns a value cannot use ASSERT, so a failed read is recorded with EXPECT and an
// empty record is returned to let the caller go on.
chat::ChatHistory read_chat(const fs::path& path) {
    core::Result<chat::ChatHistory> read = chat::deserialize_chat_history(testkit::read_file(path));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : chat::ChatHistory{};
}

// Keeps the order of the reply, so one comparison covers both which conversations were listed and
// how they were sorted.
std::vector<std::string> ids_of(const core::Json& list) {
    std::vector<std::string> out;
    for (const core::Json& record : list) out.push_back(record["id"].get<std::string>());
    return out;
}

TEST(ChatFiles, SaveGivesPlaceholderOwnedConversationsToTheKey) {
    testkit::TempDir temp;
    chat::ChatHistory saved = history("c1", "current_user");
    // One message for each case of the rewrite: the placeholder, a blank owner, and a real owner
    // that has to survive.
    saved.messages = {message("a", "current_user"), message("b", "   "), message("c", "X")};
    ASSERT_TRUE(chat::save_chat_file(temp.path(), saved, "K"));
    const chat::ChatHistory on_disk = read_chat(temp / "user/chats/c1.json");
    EXPECT_EQ(on_disk.user_id, "K");
    EXPECT_EQ(on_disk.messages[0].user_id, "K");
    EXPECT_EQ(on_disk.messages[1].user_id, "K");
    // The rewrite looks at each message by itself; a conversation given to K does not pull X's
    // message along.
    EXPECT_EQ(on_disk.messages[2].user_id, "X");

    saved.id = "c2";
    // A blank owner would be rewritten if a key were known, as the second message above shows.
    saved.user_id = "   ";
    ASSERT_TRUE(chat::save_chat_file(temp.path(), saved, "current_user"));  // no key known: unchanged
    EXPECT_EQ(read_chat(temp / "user/chats/c2.json").user_id, "   ");
    // The id would resolve to user/x.json, one level above the chats folder. The save must fail,
    // and the next check makes sure that nothing was written there.
    EXPECT_FALSE(chat::save_chat_file(temp.path(), history("../x", "K"), "K"));
    EXPECT_FALSE(fs::exists(temp / "user/x.json"));
}

TEST(ChatFiles, ListingMigratesSortsAndPages) {
    testkit::TempDir temp;
    const fs::path folder = temp / "user/chats";
    // Saved with the placeholder as key, so owners reach the disk exactly as listed here. The
    // updated times do not follow the ids, so a listing in name order would fail.
    for (const auto& [id, owner, updated] : std::vector<std::tuple<std::string, std::string, int>>{
             {"a", "K", 5}, {"b", "current_user", 9}, {"c", "K", 7}, {"d", "", 8}, {"e", "X", 10}}) {
        ASSERT_TRUE(chat::save_chat_file(temp.path(), history(id, owner, updated), "current_user"));
    }
    testkit::write_file(folder / "notes.txt", "{}");
    // Holds a valid copy of conversation "a", so accepting the upper-case extension would list "a"
    // twice.
    testkit::write_file(folder / "f.JSON", testkit::read_file(folder / "a.json"));
    // Cut-off JSON: the listing has to pass over it and still return the others.
    testkit::write_file(folder / "broken.json", "{");

    EXPECT_EQ(ids_of(*chat::list_conversations(temp.path(), chat::ChatFamily::Chat, "current_user", 0, 10, "K")),
              std::vector<std::string>{"b"});  // the placeholder itself migrates nothing
    EXPECT_EQ(read_chat(folder / "b.json").user_id, "current_user");

    // K sees b (9), c (7) and a (5), newest first. b is there because this call migrates it; e
    // belongs to X, and d has a blank owner.
    EXPECT_EQ(ids_of(*chat::list_conversations(temp.path(), chat::ChatFamily::Chat, "K", 0, 10, "K")),
              (std::vector<std::string>{"b", "c", "a"}));
    const chat::ChatHistory migrated = read_chat(folder / "b.json");
    // The reply alone could come from a change in memory, so the file is read again to show that
    // the migration was written back, messages included.
    EXPECT_EQ(migrated.user_id, "K");
    EXPECT_EQ(migrated.messages.at(0).user_id, "K");
    EXPECT_EQ(read_chat(folder / "d.json").user_id, "");  // a blank owner is neither migrated nor listed

    // Page numbers start at 0, and pages are cut from the sorted list b, c, a.
    const auto page = [&](std::uint64_t number, std::uint64_t limit) {
        return ids_of(*chat::list_conversations(temp.path(), chat::ChatFamily::Chat, "K", number, limit, "K"));
    };
    // Page 1 of size 2 skips b and c and leaves a.
    EXPECT_EQ(page(1, 2), std::vector<std::string>{"a"});
    EXPECT_TRUE(page(2, 2).empty());
    EXPECT_TRUE(page(0, 0).empty());
    // 2^63 * 2 is 2^64, which wraps to 0 in 64 bits. An unchecked product would return the first
    // page here instead of nothing; the next line has the same product with the factors swapped.
    EXPECT_TRUE(page(std::uint64_t{1} << 63, 2).empty());
    EXPECT_TRUE(page(2, std::uint64_t{1} << 63).empty());
    // The offset is 0, so the largest limit must simply return everything, without the end
    // position overflowing.
    EXPECT_EQ(page(0, UINT64_MAX).size(), 3u);
    // A folder that does not exist is an empty listing and not an error.
    EXPECT_TRUE(chat::list_conversations(temp / "none", chat::ChatFamily::Image, "K", 0, 5, "K")->empty());
}

TEST(ChatFiles, SaveAndListingMigrationOfOneFileAtOnceBothSurvive) {
    testkit::TempDir temp;
    const fs::path path = temp / "user/chats/race.json";
    // Which thread comes first is left to the scheduler, so the race is repeated to give both
    // orders a chance.
    for (int round = 0; round < 40; ++round) {
        // Puts the file back to one message under the placeholder, so that both changes are
        // visible again in this round.
        ASSERT_TRUE(chat::save_chat_file(temp.path(), history("race", "current_user", 1, 1), "current_user"));
        // The save adds a message and keeps the placeholder (no key known to it); the listing
        // migrates the file to K. Whichever runs second must keep the other's change.
        std::thread save([&] {
            // ASSERT inside a thread returns from the lambda alone; the failure is recorded, but
            // the round goes on to the joins.
            ASSERT_TRUE(chat::save_chat_file(temp.path(), history("race", "current_user", 2, 2), "current_user"));
        });
        std::thread list(
            [&] { ASSERT_TRUE(chat::list_conversations(temp.path(), chat::ChatFamily::Chat, "K", 0, 5, "K")); });
        save.join();
        list.join();
        chat::ChatHistory after = read_chat(path);
        // One message here would mean that the listing read the old file and wrote it back over
        // the save.
        ASSERT_EQ(after.messages.size(), 2u) << "round " << round;
        if (after.user_id == "current_user") {  // the save came last: a second listing migrates it
            ASSERT_TRUE(chat::list_conversations(temp.path(), chat::ChatFamily::Chat, "K", 0, 5, "K"));
            after = read_chat(path);
        }
        // Holds for both orders: either the listing ran second and migrated the saved file, or the
        // extra listing above did.
        ASSERT_EQ(after.user_id, "K");
        ASSERT_EQ(after.messages.size(), 2u);
    }
}

// A store of the test's own, with a second connection that can hold the write lock.
class ChatMirror : public ::testing::Test {
protected:
    // Opens the app's database file twice, so that one connection can block the other. A failed
    // ASSERT in SetUp makes gtest skip the test body, which therefore may use both optionals
    // unchecked.
    void SetUp() override {
        store_ = app_.data_dir() / "db" / "database.sqlite";
        auto mine = db::Connection::open(store_);
        auto other = db::Connection::open(store_);
        ASSERT_TRUE(mine && other);
        mine_.emplace(std::move(*mine));
        other_.emplace(std::move(*other));
        // 10 ms makes a held lock come back as "database is locked" almost at once, so the delays
        // in the test are the retry waits themselves.
        ASSERT_TRUE(mine_->set_busy_timeout(10));
    }

    // Hands the copy code this fixture's connection, the one with the short busy timeout. The
    // lambda keeps a pointer to the fixture and must not outlive it.
    chat::WithConnection on_mine() {
        return [this](const std::function<core::Result<void>(db::Connection&)>& fn) { return fn(*mine_); };
    }

    // COUNT(*) yields one row even for an empty table, so a single step is enough before reading
    // the column.
    std::int64_t copies() {
        auto count = mine_->prepare("SELECT COUNT(*) FROM llm_chat");
        EXPECT_TRUE(count && *count->step());
        return count->column_int64(0);
    }

    testkit::TestApp app_;
    fs::path store_;
    // Optional because a connection comes from an open that can fail, which is done in SetUp
    // rather than in the constructor.
    std::optional<db::Connection> mine_;
    std::optional<db::Connection> other_;
};

TEST_F(ChatMirror, RetriesALockedStoreTwiceThenGivesUpQuietly) {
    // BEGIN IMMEDIATE takes SQLite's write lock without writing anything. Other connections can
    // still read, which is why copies() works below while the lock is held.
    ASSERT_TRUE(other_->execute_batch("BEGIN IMMEDIATE"));
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    const chat::ChatHistory saved = history("c", "K", 1, 4);
    EXPECT_FALSE(chat::mirror_chat_copies(chat::ChatFamily::Chat, chat::chat_copies(saved), on_mine(), collect));
    std::vector<std::string> notable;
    // Drops the progress lines, which begin with the disk sign, so that the indexes below refer to
    // retries and failures.
    for (const std::string& line : lines) {
        if (!line.starts_with("💾")) notable.push_back(line);
    }
    ASSERT_EQ(notable.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(notable[0], "⚠️ Database locked, retrying in 50ms (attempt 1/3)");
    EXPECT_EQ(notable[1], "⚠️ Database locked, retrying in 100ms (attempt 2/3)");
    // The third attempt is the last one: it reports the failure with no further wait, after delays
    // of 50 and 100 ms.
    EXPECT_EQ(notable[2],
              "⚠️ Failed to save chat to database (non-critical): Database transaction failed: database is locked");
    EXPECT_EQ(notable[3], "   Chat history is still saved to file successfully");

    lines.clear();
    EXPECT_FALSE(chat::mirror_chat_copies(chat::ChatFamily::Image, chat::chat_copies(saved), on_mine(), collect));
    // This time the lines are indexed without a filter, so for an image chat the first retry has
    // to be the first line and the failure the third.
    EXPECT_TRUE(lines.at(0).starts_with("⚠️ Image chat DB locked, retrying in 50ms"));
    EXPECT_TRUE(lines.at(2).starts_with("⚠️ Failed to save image chat to database (non-critical): "));
    // No attempt may leave rows behind, for either family.
    EXPECT_EQ(copies(), 0);

    // Releases the lock, so the same call that failed above now succeeds.
    ASSERT_TRUE(other_->execute_batch("COMMIT"));
    EXPECT_TRUE(chat::mirror_chat_copies(chat::ChatFamily::Chat, chat::chat_copies(saved), on_mine(), collect));
    EXPECT_TRUE(chat::mirror_chat_copies(chat::ChatFamily::Chat, chat::chat_copies(saved), on_mine(), collect));
    // Four messages saved twice give 4 * 2 = 8 rows: a repeated save does not replace the earlier
    // copies.
    EXPECT_EQ(copies(), 8);  // every save adds a copy of every message
}

TEST_F(ChatMirror, OtherFailuresAreNotRetried) {
    // A missing table is a lasting error, which waiting cannot cure, unlike a lock.
    ASSERT_TRUE(mine_->execute_batch("DROP TABLE llm_chat"));
    std::vector<std::string> lines;
    EXPECT_FALSE(chat::mirror_chat_copies(chat::ChatFamily::Image, chat::chat_copies(history("c", "K")), on_mine(),
                                          [&](std::string_view line) { lines.emplace_back(line); }));
    // Two lines leave no room for a retry notice: the failure comes first and one closing line
    // follows.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].find("no such table: llm_chat") != std::string::npos) << lines[0];
}

// Builds the JSON with the same converter the replies use, so a command's answer can be compared
// as a whole. It has two messages and updated_at 3.
core::Json history_json(const std::string& id, const std::string& owner) {
    return chat::chat_history_to_value(history(id, owner, 3, 2));
}

TEST(ChatFileCommands, SaveListGetInspectDelete) {
    testkit::TestApp app;
    // No account key is recorded yet, so the placeholder stays the owner and the listing below
    // finds the conversation under it.
    ASSERT_TRUE(app.invoke("save_chat_history", {{"history", history_json("c1", "current_user")}}));
    core::Result<core::Json> listed =
        app.invoke("list_chat_histories", {{"userId", "current_user"}, {"page", 0}, {"limit", 10}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], history_json("c1", "current_user"));
    EXPECT_EQ(*app.invoke("get_chat_history", {{"historyId", "c1"}}), history_json("c1", "current_user"));
    const std::string text = testkit::read_file(app.data_dir() / "user/chats/c1.json");
    // Returns the stored text unparsed, so it has to equal the file's bytes.
    EXPECT_EQ(*app.invoke("debug_chat_file", {{"historyId", "c1"}}), text);
    EXPECT_TRUE(
        app.invoke("get_chat_history", {{"historyId", "nope"}}).error().starts_with("Failed to read chat history: "));
    EXPECT_TRUE(
        app.invoke("debug_chat_file", {{"historyId", "nope"}}).error().starts_with("Chat file does not exist: "));
    // An id with a slash is refused for its form, with a different error from the one for a
    // conversation that does not exist.
    EXPECT_TRUE(app.invoke("get_chat_history", {{"historyId", "a/b"}}).error().starts_with("Invalid chat history id"));
    ASSERT_TRUE(app.invoke("delete_chat_history", {{"historyId", "c1"}}));
    // The second delete finds no file and still succeeds, so deleting may be repeated.
    ASSERT_TRUE(app.invoke("delete_chat_history", {{"historyId", "c1"}}));
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/chats/c1.json"));

    // With an account key, an image chat saved as the placeholder belongs to the key.
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "KEY-7"));
    core::Json image = history_json("i1", "current_user");
    // Image chats spell this key imageUrl, and the listing below has to return it in the same
    // spelling.
    image["messages"][0]["imageUrl"] = "user/images/x.png";
    ASSERT_TRUE(app.invoke("save_image_chat_history", {{"history", image}}));
    // Asks for the key although the record was sent with the placeholder: the save command takes
    // the owner from the recorded key.
    listed = app.invoke("list_image_chat_histories", {{"userId", "KEY-7"}, {"page", 0}, {"limit", 10}});
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_EQ((*listed)[0]["user_id"], "KEY-7");
    EXPECT_EQ((*listed)[0]["messages"][0]["imageUrl"], "user/images/x.png");
    EXPECT_EQ((*app.invoke("get_image_chat_history", {{"historyId", "i1"}}))["user_id"], "KEY-7");
    ASSERT_TRUE(app.invoke("delete_image_chat_history", {{"historyId", "i1"}}));

    core::Json missing_messages = history_json("c2", "K");
    missing_messages.erase("messages");
    // The error must name the field, so that a caller can tell which part of the argument was
    // incomplete.
    EXPECT_NE(app.invoke("save_chat_history", {{"history", missing_messages}}).error().find("missing field `messages`"),
              std::string::npos);
}

// Two accounts count as known: K from the recorded key and SYS from the system table. The files
// cover a match, a padded match, the placeholder, a blank, a stranger and records without a
// readable owner.
TEST(ChatPurge, RemovesWhatNoKnownAccountOwns) {
    testkit::TestApp app;
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "K"));
    const fs::path chats = app.data_dir() / "user/chats";
    const fs::path images = app.data_dir() / "user/image_chats";
    testkit::write_file(chats / "mine.json", R"({"user_id":"K"})");
    // Owners are compared after trimming, so this file belongs to K and stays.
    testkit::write_file(chats / "padded.json", R"({"user_id":"  K "})");
    testkit::write_file(chats / "placeholder.json", R"({"user_id":"current_user"})");
    testkit::write_file(chats / "blank.json", R"({"user_id":" "})");
    testkit::write_file(chats / "other.json", R"({"user_id":"X"})");
    // Neither broken JSON nor a record without user_id can be matched to an account, so this file
    // and the next are removed.
    testkit::write_file(images / "not_json.json", "{");
    testkit::write_file(images / "no_owner.json", R"({"id":"a"})");
    testkit::write_file(images / "system_owner.json", R"({"user_id":"SYS"})");
    testkit::write_file(chats / "notes.txt", "x");
    testkit::write_file(chats / "a.JSON", "x");
    // Creates the system row if there is none; otherwise the UPDATE below would change nothing and
    // SYS would not be a known account.
    ASSERT_TRUE(
        db::with_connection([](db::Connection& conn) { return secure_store::get_or_create_system_config(conn); }));
    ASSERT_TRUE(db::with_connection([](db::Connection& conn) -> core::Result<void> {
        if (auto r = conn.execute("UPDATE system SET license_key = 'SYS'"); !r) return core::fail(r.error());
        // K and SYS are known owners, while the blank and X are not, so two of these four rows
        // should go.
        for (const char* key : {"K", "", "X", "SYS"}) {
            if (auto r = conn.execute("INSERT INTO generated_images (id, license_key) VALUES (?1, ?2)",
                                      {db::Value(std::string("img-") + key), db::Value(std::string(key))});
                !r) {
                return core::fail(r.error());
            }
        }
        // A row without an id. It stays although Z is no known account, as the expected list below
        // shows.
        if (auto r = conn.execute("INSERT INTO generated_images (license_key) VALUES ('Z')"); !r)
            return core::fail(r.error());
        return {};
    }));

    core::Result<core::Json> removed = app.invoke("purge_legacy_chat_histories");
    ASSERT_TRUE(removed) << removed.error();
    // The five are placeholder, blank, other, not_json and no_owner. The two image rows removed
    // from the store are not part of the number.
    EXPECT_EQ(*removed, 5);
    for (const fs::path& kept : {chats / "mine.json", chats / "padded.json", images / "system_owner.json",
                                 chats / "notes.txt", chats / "a.JSON"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    const auto rows = db::with_connection([](db::Connection& conn) { return db::load_generated_image_accounts(conn); });
    ASSERT_TRUE(rows);
    std::vector<std::string> left;
    // A missing id is written as NULL to keep it apart from an empty one.
    for (const auto& row : *rows) left.push_back(row.id.value_or("NULL") + "/" + row.license_key);
    EXPECT_EQ(left, (std::vector<std::string>{"img-K/K", "img-SYS/SYS", "NULL/Z"}));
    // A second run finds nothing left to remove, so the purge can be repeated.
    EXPECT_EQ(*app.invoke("purge_legacy_chat_histories"), 0);
}

TEST(ChatPurge, AnUnreadableSystemTableRemovesNothing) {
    testkit::TestApp app;
    const fs::path file = app.data_dir() / "user/chats/orphan.json";
    testkit::write_file(file, R"({"user_id":"X"})");
    // Makes the list of known accounts unreadable while the conversation files stay within reach.
    ASSERT_TRUE(db::with_connection([](db::Connection& conn) { return conn.execute_batch("DROP TABLE system"); }));
    core::Result<core::Json> removed = app.invoke("purge_legacy_chat_histories");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Failed to read known accounts: no such table: system");
    // If the failed read were taken as "no known accounts", X's file would look ownerless and be
    // deleted. The accounts have to be read before anything is removed.
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
