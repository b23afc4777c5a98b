// chat_memory_index, chat_memory_search and chat_memory_forget through the dispatcher, with the
// local stand-in model and the vector store on a real SQLite file.
#include "handlers/vecbase/chat_memory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/test_app.h"
#include "local_model_env.h"

namespace {

namespace fs = std::filesystem;
using handlers::vecbase::ChatMemoryTurn;

// The role is fixed to "user", and the default time is shared, so turns built from equal arguments
// are identical in every field.
core::Json turn(std::string chat, std::string app, std::string text, std::int64_t at = 1700000000000) {
    return core::Json{{"chat_id", chat}, {"app", app}, {"role", "user"}, {"text", text}, {"created_at", at}};
}

class VecbaseChatMemory : public ::testing::Test {
protected:
    std::vector<std::string> ids(const core::Json& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit.at("chat_id"));
        return out;
    }
    // A failed search is reported here and then continues as an empty array, so callers can index
    // or count the result without touching a missing value.
    core::Json search(core::Json args) {
        auto hits = app.invoke("chat_memory_search", args);
        EXPECT_TRUE(hits) << hits.error();
        return hits ? *hits : core::Json::array();
    }
    // Declared before app on purpose: members are built in order and destroyed in reverse, so the
    // model environment surrounds the app's whole life.
    testkit::LocalModelEnv model;
    testkit::TestApp app;
};

TEST(VecbaseChatTurnId, MatchesTheSipHash13Oracle) {
    // The app name and the title are not part of the hashed values listed below, so turns of one
    // chat that differ only in those share an id.
    ChatMemoryTurn t{"chat-1", "notes", "user", "h\xc3\xa9llo w\xc3\xb6rld, this is a turn", 1700000000123, std::nullopt};
    // Python 3.11, PYTHONHASHSEED=0: hash(b"chat-1\xff" b"user\xff" + pack("<q", ts) + text + b"\xff").
    EXPECT_EQ(handlers::vecbase::chat_turn_id(t), "chat-1:578304082c9bed2c");
}

TEST_F(VecbaseChatMemory, ShortTextsAreDroppedByTheirTrimmedBytes) {
    EXPECT_EQ(search({{"query", " \n\t "}}), core::Json::array());
    // Trimmed, this is seven bytes, one too few.
    auto none = app.invoke("chat_memory_index", {{"turns", {turn("a", "x", "  abcdefg  ")}}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0);
    EXPECT_FALSE(fs::exists(app.data_dir() / "db" / "vecbase")) << "nothing is opened for no turns";
    // Length is counted in bytes, not characters: four accented letters are eight bytes in UTF-8
    // and are kept, while "short" has five and is dropped.
    auto one = app.invoke("chat_memory_index",
                          {{"turns", {turn("a", "x", " \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 "), turn("b", "x", "short")}}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, 1);
    const auto hits = search({{"query", "hello"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("text"), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_TRUE(hits[0].at("title").is_null());
    // A turn that lacks required fields makes the call fail instead of being skipped.
    auto bad = app.invoke("chat_memory_index", {{"turns", {{{"chat_id", "a"}}}}});
    EXPECT_FALSE(bad);
}

TEST_F(VecbaseChatMemory, DuplicateTurnsAreWrittenAndReplacedTogether) {
    const core::Json same = turn("c1", "notes", "hello world, good day to you");
    // The result counts the turns written, not distinct ids, so two equal turns give 2.
    ASSERT_EQ(*app.invoke("chat_memory_index", {{"turns", {same, same}}}), 2);
    EXPECT_EQ(search({{"query", "hello world"}, {"limit", 10}}).size(), 2u);
    // Indexing the id again removes both earlier rows before writing one, which leaves a single
    // hit.
    ASSERT_EQ(*app.invoke("chat_memory_index", {{"turns", {same}}}), 1);
    EXPECT_EQ(search({{"query", "hello world"}, {"limit", 10}}).size(), 1u);
}

TEST_F(VecbaseChatMemory, FiltersLimitsAndForgettingWithAQuote) {
    ASSERT_TRUE(app.invoke("chat_memory_index", {{"turns",
                                                 {turn("it's", "notes", "hello world, good day"),
                                                  turn("its", "notes", "the new time for one two"),
                                                  turn("other", "study's", "three four five six seven")}}}));
    // A limit of 0 is raised to 1 instead of returning nothing.
    EXPECT_EQ(search({{"query", "hello"}, {"limit", 0}}).size(), 1u);
    // All three come back though only one contains the word, as hits are ranked by similarity and
    // not filtered by it.
    EXPECT_EQ(search({{"query", "hello"}}).size(), 3u);
    EXPECT_EQ(ids(search({{"query", "hello"}, {"app", "study's"}})), std::vector<std::string>{"other"});
    auto kept = ids(search({{"query", "hello"}, {"app", "notes"}, {"excludeChatId", "it's"}}));
    EXPECT_EQ(kept, std::vector<std::string>{"its"});
    EXPECT_EQ(search({{"query", "   "}}), core::Json::array());

    auto forgot = app.invoke("chat_memory_forget", {{"chatId", "it's"}});
    ASSERT_TRUE(forgot) << forgot.error();
    EXPECT_TRUE(forgot->is_null());
    auto left = ids(search({{"query", "hello"}}));
    // Sorted because the ranking order is not what is tested here.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"its", "other"}));
    // Without a chatId every remaining turn is forgotten.
    ASSERT_TRUE(app.invoke("chat_memory_forget", core::Json::object()));
    EXPECT_TRUE(search({{"query", "hello"}}).empty());
}

}  // namespace
