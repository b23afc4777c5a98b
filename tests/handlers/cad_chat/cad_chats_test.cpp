// The 3D assistant's conversations through their commands, on a real data folder.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/whole_file.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"

namespace {

namespace fs = std::filesystem;

class CadChats : public ::testing::Test {
protected:
    static core::Json chat(const std::string& id, std::int64_t updated, const std::string& project = "p1",
                           const std::string& user = "") {
        return {{"id", id},         {"user_id", user},       {"project_id", project}, {"document", "gear.fcstd"},
                {"title", "Gear"},  {"model", "m"},          {"created_at", 1},       {"updated_at", updated},
                {"items", {1, 2}},  {"history", {{{"role", "user"}}}}};
    }
    core::Result<core::Json> save(const core::Json& value) { return app_.invoke("cad_chat_save", {{"chat", value}}); }
    std::vector<std::string> listed(const core::Json& args = core::Json::object()) {
        std::vector<std::string> ids;
        const core::Json summaries = app_.invoke("cad_chat_list", args).value();
        for (const core::Json& summary : summaries) ids.push_back(summary["id"]);
        return ids;
    }
    fs::path folder() const { return app_.data_dir() / "user" / "3d-chats"; }
    void sign_in(const std::string& key) {
        ASSERT_TRUE(secure_store::record_account_key(app_.data_dir(), key));
    }

    testkit::TestApp app_;
};

TEST_F(CadChats, IdsAreCheckedBeforeAnythingElse) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::string(80, 'a'), true}, {"c-k2x9-ab_C", true},        {std::string(81, 'a'), false},
        {"", false},                  {"a/b", false},               {"a.b", false},
        {"a b", false},               {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto saved = save(chat(c.id, 1));
        EXPECT_EQ(saved.has_value(), c.accepted) << (saved ? "" : saved.error());
        if (!c.accepted) {
            EXPECT_EQ(saved.error(), "bad conversation id");
            EXPECT_EQ(app_.invoke("cad_chat_get", {{"id", c.id}}).error(), "bad conversation id");
            EXPECT_EQ(app_.invoke("cad_chat_delete", {{"id", c.id}}).error(), "bad conversation id");
        }
    }
}

TEST_F(CadChats, SavesStampedWithTheOwnerAndGetsItBackWhole) {
    for (const char* user : {"", "   ", "current_user"}) {
        SCOPED_TRACE(user);
        ASSERT_TRUE(save(chat("c1", 4, "p1", user)));
        core::Json expected = chat("c1", 4);
        expected["user_id"] = "current_user";
        EXPECT_EQ(app_.invoke("cad_chat_get", {{"id", "c1"}}).value(), expected);
        EXPECT_EQ(core::read_whole_file(folder() / "c1.json").value(), expected.dump());
    }
    EXPECT_EQ(save(chat("c2", 1, "p1", "someone-else")).error(), "That conversation belongs to another account.");
    EXPECT_EQ(save(core::Json{{"id", "c3"}}).error().find("project_id") != std::string::npos, true);
    core::Json fraction = chat("c3", 1);
    fraction["updated_at"] = 1.5;
    EXPECT_FALSE(save(fraction));
}

TEST_F(CadChats, AnotherAccountsConversationIsNeitherListedReadDeletedNorOverwritten) {
    ASSERT_TRUE(save(chat("before", 3)));
    sign_in("  account-7  ");
    EXPECT_EQ(listed(), std::vector<std::string>{});
    for (const char* command : {"cad_chat_get", "cad_chat_delete"}) {
        EXPECT_EQ(app_.invoke(command, {{"id", "before"}}).error(), "That conversation belongs to another account.");
    }
    EXPECT_EQ(save(chat("before", 9)).error(), "That conversation belongs to another account.");
    EXPECT_TRUE(fs::exists(folder() / "before.json"));
    ASSERT_TRUE(save(chat("mine", 3, "p1", "account-7")));
    EXPECT_EQ(app_.invoke("cad_chat_get", {{"id", "mine"}}).value()["user_id"], "account-7");
}

TEST_F(CadChats, ListsNewestFirstByProjectAndSkipsWhatIsNotAConversation) {
    ASSERT_TRUE(save(chat("five", 5)));
    ASSERT_TRUE(save(chat("nine", 9)));
    ASSERT_TRUE(save(chat("seven", 7, "p2")));
    core::Json object_items = chat("object", 1);
    object_items["items"] = {{"a", 1}};
    ASSERT_TRUE(save(object_items));
    std::ofstream(folder() / "stray.txt") << chat("stray", 20).dump();
    std::ofstream(folder() / "caps.JSON") << chat("caps", 20).dump();
    std::ofstream(folder() / "broken.json") << "{not json";
    EXPECT_EQ(listed(), (std::vector<std::string>{"nine", "seven", "five", "object"}));
    EXPECT_EQ(listed({{"projectId", "p1"}}), (std::vector<std::string>{"nine", "five", "object"}));
    const core::Json summaries = app_.invoke("cad_chat_list", {{"projectId", "p1"}}).value();
    EXPECT_EQ(summaries[0], core::Json({{"id", "nine"}, {"project_id", "p1"}, {"document", "gear.fcstd"},
                                        {"title", "Gear"}, {"model", "m"}, {"created_at", 1}, {"updated_at", 9},
                                        {"turns", 2}}));
    EXPECT_EQ(summaries[2]["turns"], 0);

    EXPECT_EQ(app_.invoke("cad_chat_get", {{"id", "broken"}}).error(), "That conversation could not be read.");
    EXPECT_EQ(app_.invoke("cad_chat_get", {{"id", "absent"}}).error(), "That conversation is gone.");
    EXPECT_EQ(app_.invoke("cad_chat_delete", {{"id", "broken"}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(folder() / "broken.json"));
    EXPECT_EQ(app_.invoke("cad_chat_delete", {{"id", "absent"}}).value(), nullptr);
    EXPECT_EQ(app_.invoke("cad_chat_delete", {{"id", "nine"}}).value(), nullptr);
    EXPECT_EQ(listed(), (std::vector<std::string>{"seven", "five", "object"}));
}

}  // namespace
