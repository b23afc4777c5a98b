// The dashboard's statistics over a real store and real conversation files: the fixed form without
// an account, figures from the logs with each falling back on the conversation files on its own,
// placeholder conversations adopted (also while saves of the same file run), and the recent
// generated images with their fallback to the account's image chats.
#include "handlers/ai_usage/activity_stats.h"

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/whole_file.h"
#include "handlers/chat/chat_record.h"
#include "handlers/content_test_support.h"
#include "secure_store/account_key.h"

namespace {

namespace fs = std::filesystem;
namespace chat = handlers::chat;
using handlers_test::ContentTest;

constexpr const char* kKey = "ACCOUNT-KEY-1";

chat::ChatMessage message(std::string id, std::string role, std::string model, std::string owner = kKey) {
    return {.id = std::move(id), .user_id = std::move(owner), .content = "text", .role = std::move(role),
            .created_at = 1, .model = std::move(model)};
}

class ActivityStatsTest : public ContentTest {
protected:
    void sign_in() { ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), kKey)); }
    fs::path folder(chat::ChatFamily family) {
        const fs::path out = chat::conversation_folder(app.data_dir(), family);
        fs::create_directories(out);
        return out;
    }
    fs::path write_chat(const std::string& id, const std::string& owner, std::vector<chat::ChatMessage> messages) {
        chat::ChatHistory history{.id = id, .user_id = owner, .title = "t", .created_at = 1, .updated_at = 2,
                                  .type_field = "chat", .model = "m", .messages = std::move(messages)};
        const fs::path path = folder(chat::ChatFamily::Chat) / (id + ".json");
        EXPECT_TRUE(chat::write_conversation_file(path, chat::serialize_chat_history(history)));
        return path;
    }
    // An image chat whose messages carry images "<id>-<i>", written `age` minutes ago.
    fs::path write_image_chat(const std::string& id, const std::string& owner, int images, int age) {
        chat::ImageChatHistory history{.id = id, .user_id = owner, .title = "t", .created_at = 1, .updated_at = 2,
                                       .type_field = "image", .model = "m"};
        for (int i = 0; i < images; ++i) {
            history.messages.push_back({.id = id + "-" + std::to_string(i), .user_id = owner, .content = "c",
                                        .role = "assistant", .created_at = i, .model = "m",
                                        .image_url = "user/images/" + id + std::to_string(i) + ".png",
                                        .prompt = "p" + std::to_string(i)});
        }
        history.messages.push_back({.id = id + "-text", .user_id = owner, .content = "no image", .role = "user"});
        const fs::path path = folder(chat::ChatFamily::Image) / (id + ".json");
        EXPECT_TRUE(chat::write_conversation_file(path, chat::serialize_image_chat_history(history)));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age));
        return path;
    }
    void log(const std::string& id, const std::string& type, const std::string& model, const std::string& provider,
             bool success = true, const std::string& key = kKey) {
        exec("INSERT INTO ai_usage_logs (id, user_email, license_key, usage_type, model, provider, prompt, success, "
             "created_at) VALUES ('" + id + "', 'a@x', '" + key + "', '" + type + "', '" + model + "', '" + provider +
             "', 'prompt " + id + "', " + (success ? "1" : "0") + ", '2026-05-02 09:00:0" + id.back() + "')");
    }
};

TEST_F(ActivityStatsTest, AnswersTheFixedFormWithoutAnAccount) {
    write_chat("c1", "current_user", {message("m1", "user", "llama3")});
    EXPECT_EQ(call("get_user_activity_stats").dump(),
              R"({"generated_images":{"total_count":0,"recent_images":[]},)"
              R"("ai_models":{"most_used":"No models used","total_interactions":0,"recent_chats":[]},)"
              R"("activity_summary":{"total_images":0,"total_chats":0,"most_used_model":"No models used"}})");
}

TEST_F(ActivityStatsTest, TakesEachFigureFromTheLogsOrElseFromTheAccountsFiles) {
    sign_in();
    // Logs: two cloud interactions, a failed one, an image, and another account's log.
    log("l1", "text_generation", " openai/gpt-4o ", "openrouter");
    log("l2", "vision", "openai/gpt-4o", "openrouter");
    log("l3", "text_generation", "anthropic/claude", "openrouter", false);
    log("l4", "image_generation", "flux", "fal");
    log("l5", "text_generation", "other", "openrouter", true, "OTHER-KEY");
    // Files: the account's chat, a placeholder, another account's and a damaged one.
    write_chat("own", kKey, {message("m1", "user", "llama3:8b"), message("m2", "assistant", "llama3:8b"),
                             message("m3", "user", "llama3:8b"), message("m4", "system", "x")});
    const fs::path placeholder =
        write_chat("old", "current_user", {message("p1", "user", "qwen/qwen-2:online", "current_user")});
    const fs::path foreign = write_chat("theirs", "OTHER-KEY", {message("o1", "user", "theirs", "OTHER-KEY")});
    const std::string foreign_text = *core::read_whole_file(foreign);
    std::ofstream(folder(chat::ChatFamily::Chat) / "broken.json") << "{not json";
    write_image_chat("older", kKey, 20, 10);
    write_image_chat("newer", kKey, 10, 1);
    write_image_chat("foreign", "OTHER-KEY", 3, 0);

    const core::Json stats = call("get_user_activity_stats");
    const core::Json& models = stats["ai_models"];
    EXPECT_EQ(models["total_interactions"], 2);  // from the logs: the failed one never counts
    EXPECT_EQ(models["most_used"], "Gpt-4o");
    EXPECT_EQ(models["most_used_cloud"], "openai/gpt-4o");
    EXPECT_EQ(models["most_used_local"], "llama3:8b");  // the logs name no local model
    EXPECT_EQ(models["recent_chats"].dump(),
              R"([{"id":"l2","question":"prompt l2","answer":null,"model":"openai/gpt-4o"},)"
              R"({"id":"l1","question":"prompt l1","answer":null,"model":" openai/gpt-4o "}])");
    EXPECT_EQ(stats["generated_images"]["total_count"], 1);  // the log's image
    const core::Json& recent = stats["generated_images"]["recent_images"];
    ASSERT_EQ(recent.size(), 24u);  // newest file first, each from its last message
    EXPECT_EQ(recent[0].dump(), R"({"id":"newer-9","url":"user/images/newer9.png","prompt":"p9","license_key":""})");
    EXPECT_EQ(recent[9]["id"], "newer-0");
    EXPECT_EQ(recent[10]["id"], "older-19");
    EXPECT_EQ(recent[23]["id"], "older-6");
    EXPECT_EQ(stats["activity_summary"].dump(),
              R"({"total_images":1,"total_chats":2,"most_used_model":"Gpt-4o"})");

    // The placeholder chat now belongs to the account, every message too; the other's is untouched.
    const auto adopted = chat::deserialize_chat_history(*core::read_whole_file(placeholder));
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->user_id, kKey);
    EXPECT_EQ(adopted->messages.at(0).user_id, kKey);
    EXPECT_EQ(*core::read_whole_file(foreign), foreign_text);

    // Without successful logs every figure comes from the files: 3 user and assistant messages of
    // the own chat plus the adopted one's, and the 30 images of the account's image chats.
    exec("DELETE FROM ai_usage_logs");
    const core::Json files_only = call("get_user_activity_stats");
    EXPECT_EQ(files_only["ai_models"]["total_interactions"], 4);
    EXPECT_EQ(files_only["ai_models"]["most_used"], "Llama3:8b");
    EXPECT_EQ(files_only["ai_models"]["most_used_cloud"], "qwen/qwen-2:online");
    EXPECT_EQ(files_only["ai_models"]["recent_chats"], core::Json::array());
    EXPECT_EQ(files_only["generated_images"]["total_count"], 30);
}

TEST_F(ActivityStatsTest, AdoptingAPlaceholderChatNeverLosesASaveOfIt) {
    sign_in();
    const fs::path path = write_chat("busy", "current_user", {message("m0", "user", "m", "current_user")});
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE), 0);

    // A save holds the file's lock, as every writer does; the statistics read the file meanwhile.
    std::unique_lock saving(chat::conversation_file_lock(path));
    std::thread stats([&] { call("get_user_activity_stats"); });
    pollfd read_done{.fd = watch, .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&read_done, 1, 30000), 1) << "the statistics never read the file";
    // The save lands after that read and before the adoption's write.
    chat::ChatHistory saved{.id = "busy", .user_id = "current_user", .title = "t", .created_at = 1,
                            .updated_at = 9, .type_field = "chat", .model = "m",
                            .messages = {message("m0", "user", "m", "current_user"),
                                         message("m1", "user", "m", "current_user")}};
    ASSERT_TRUE(core::write_file_atomic(path, chat::serialize_chat_history(saved)));
    saving.unlock();
    stats.join();
    close(watch);

    const auto last = chat::deserialize_chat_history(*core::read_whole_file(path));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->messages.size(), 2u);
    EXPECT_EQ(last->updated_at, 9);
    EXPECT_EQ(last->user_id, kKey);
    EXPECT_EQ(last->messages.at(1).user_id, kKey);
}

TEST_F(ActivityStatsTest, RecentImagesComeFromTheRecordsOrElseFromTheAccountsImageChats) {
    sign_in();
    write_image_chat("mine", kKey, 3, 5);
    write_image_chat("theirs", "OTHER-KEY", 2, 0);
    // No records: the account's image chat messages, newest id first, within the limit.
    EXPECT_EQ(call("get_recent_generated_images", {{"limit", 2}}).dump(),
              R"([{"id":"mine-2","url":"user/images/mine2.png","prompt":"p2","license_key":""},)"
              R"({"id":"mine-1","url":"user/images/mine1.png","prompt":"p1","license_key":""}])");
    EXPECT_EQ(call("get_recent_generated_images", {{"limit", 0}}), core::Json::array());
    EXPECT_EQ(call("get_recent_generated_images", {{"limit", -1}}).size(), 3u);

    // Records of the account: answered newest id first, the files never looked at.
    exec("INSERT INTO generated_images (id, url, prompt, license_key) VALUES "
         "('a', 'user/images/a.png', 'pa', '" + std::string(kKey) + "'), ('c', 'user/images/c.png', NULL, '" +
         kKey + "'), ('b', 'user/images/b.png', 'pb', 'OTHER-KEY')");
    EXPECT_EQ(call("get_recent_generated_images", {{"limit", 5}}).dump(),
              R"([{"id":"c","url":"user/images/c.png","prompt":null,"license_key":"ACCOUNT-KEY-1"},)"
              R"({"id":"a","url":"user/images/a.png","prompt":"pa","license_key":"ACCOUNT-KEY-1"}])");
    EXPECT_EQ(call("get_recent_generated_images", {{"limit", 0}}), core::Json::array());
}

}  // namespace
