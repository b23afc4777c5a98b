// Group chat messages through the dispatcher on a real store: saving, paging (a page past the end
// and a page number near the top of the range are empty), the newest few, deleting, and the
// account scoping.
#include "handlers/chat/group_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/test_app.h"
#include "secure_store/account_key.h"

namespace {

core::Json message(const std::string& group, const std::string& text) {
    return {{"group_id", group},
            {"sender_id", "s1"},
            {"sender_name", "Ann"},
            {"message_content", text},
            {"message_type", "text"}};
}

TEST(GroupChatMessages, SaveReadPageAndDelete) {
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("save_chat_message", {{"message", message("g", "x")}}).error(),
              "Failed to get license key: No license key found");
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "K"));

    core::Json with_file = message("g", "first");
    with_file["file_data"] = R"({"name":"a.pdf"})";
    core::Result<core::Json> saved = app.invoke("save_chat_message", {{"message", with_file}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["id"].get<std::string>().size(), 36u);
    EXPECT_EQ((*saved)["file_data"], R"({"name":"a.pdf"})");
    EXPECT_FALSE(saved->contains("license_key"));
    for (const char* text : {"second", "third"})
        ASSERT_TRUE(app.invoke("save_chat_message", {{"message", message("g", text)}}));

    core::Json missing_type = message("g", "x");
    missing_type.erase("message_type");
    EXPECT_NE(app.invoke("save_chat_message", {{"message", missing_type}}).error().find("message_type"),
              std::string::npos);

    core::Result<core::Json> page = app.invoke("get_chat_messages", {{"request", {{"group_id", "g"}}}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["messages"].size(), 3u);
    EXPECT_EQ((*page)["total_count"], 3);
    EXPECT_EQ((*page)["page"], 1);
    EXPECT_EQ((*page)["per_page"], 50);
    EXPECT_EQ((*page)["total_pages"], 1);

    for (const std::int64_t number : {std::int64_t{2}, INT64_MAX}) {
        SCOPED_TRACE(number);
        page = app.invoke("get_chat_messages", {{"request", {{"group_id", "g"}, {"page", number}, {"per_page", 2}}}});
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ((*page)["total_count"], 3);
        EXPECT_EQ((*page)["messages"].size(), number == 2 ? 1u : 0u);
    }

    core::Result<core::Json> recent = app.invoke("get_recent_chat_messages", {{"groupIdParam", "g"}, {"limit", 2}});
    ASSERT_TRUE(recent) << recent.error();
    EXPECT_EQ(recent->size(), 2u);

    // Another account sees none of them and cannot delete one; the group delete takes all.
    const std::string first_id = (*saved)["id"];
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "OTHER"));
    EXPECT_EQ((*app.invoke("get_chat_messages", {{"request", {{"group_id", "g"}}}}))["total_count"], 0);
    EXPECT_EQ(*app.invoke("delete_chat_message", {{"messageId", first_id}}), false);
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "K"));
    EXPECT_EQ(*app.invoke("delete_chat_message", {{"messageId", first_id}}), true);
    EXPECT_EQ(*app.invoke("delete_chat_messages_for_group", {{"groupIdParam", "g"}}), 2);
    EXPECT_EQ(*app.invoke("delete_chat_messages_for_group", {{"groupIdParam", "g"}}), 0);
}

}  // namespace
