// Conversation records: the writer against checked-in files byte for byte, the reader's rules as
// one table, and the per-file read-modify-write under concurrent writers.
#include "handlers/chat/chat_record.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace chat = handlers::chat;

// Returns the file's text unchanged, so that comparisons also cover spacing, escapes and line
// ends. The folder comes from a macro set by the build.
std::string golden(std::string_view name) {
    return testkit::read_file(fs::path(DOZEZAVIV_CHAT_GOLDEN_DIR) / std::string(name));
}

// Values are picked for what a JSON writer can get wrong: quotes, backslash, newline and tab, text
// beyond ASCII, a negative time, and times in milliseconds that do not fit in 32 bits.
chat::ChatHistory sample_chat() {
    chat::ChatHistory history{.id = "c1",
                              .user_id = "KEY-1",
                              .title = "Fractions \"help\" ✓",
                              .created_at = 1700000000000,
                              .updated_at = -5,
                              .type_field = "openai",
                              .model = "gpt-4o"};
    // image_url and reference_images are set but empty, while agent and the other reference fields
    // are not set at all. The golden file thus pins how "empty" and "absent" differ in the output.
    history.messages.push_back({.id = "m1",
                                .user_id = "KEY-1",
                                .content = "line one\nline two\ttab \\ back",
                                .role = "user",
                                .created_at = 1700000000001,
                                .model = "gpt-4o",
                                .image_url = "",
                                .reference_images = std::vector<std::string>{}});
    // Sets every optional field that this family uses in the test, as the counterpart of the
    // sparse first message.
    history.messages.push_back({.id = "m2",
                                .user_id = "KEY-1",
                                .content = "Bonjour, ça va? 日本",
                                .role = "assistant",
                                .created_at = 1700000000002,
                                .model = "gpt-4o",
                                .agent = "Tutor",
                                .image_url = "https://example.invalid/a.png",
                                .reference_image = "data:image/png;base64,AAAA",
                                .reference_image_path = "a.png",
                                .reference_images = std::vector<std::string>{"r1", "r2"}});
    return history;
}

// Image messages are a type of their own, with a prompt field. As in the chat sample, the first
// message leaves the optional fields unset and the second fills them.
chat::ImageChatHistory sample_image_chat() {
    chat::ImageChatHistory history{.id = "i1",
                                   .user_id = "current_user",
                                   .title = "Cats",
                                   .created_at = 1,
                                   .updated_at = 2,
                                   .type_field = "image_generation",
                                   .model = "flux"};
    history.messages.push_back(
        {.id = "m1", .user_id = "current_user", .content = "a cat", .role = "user", .created_at = 3, .model = "flux"});
    history.messages.push_back({.id = "m2",
                                .user_id = "current_user",
                                .content = "",
                                .role = "assistant",
                                .created_at = 4,
                                .model = "flux",
                                .agent = "Painter",
                                .image_url = "user/images/cat.png",
                                .prompt = "a cat",
                                .reference_image = "AAAA",
                                .reference_image_path = "cat-ref",
                                .reference_images = std::vector<std::string>{"x"}});
    return history;
}

TEST(ChatRecordWriter, MatchesTheGoldenFilesByteForByte) {
    EXPECT_EQ(chat::serialize_chat_history(sample_chat()), golden("chat_history.json"));
    EXPECT_EQ(chat::serialize_image_chat_history(sample_image_chat()), golden("image_chat_history.json"));
    // Leaves out the title, the times and the messages, so the golden file shows their defaults
    // and how an empty message list is written.
    chat::ChatHistory empty{.id = "e", .user_id = "u", .type_field = "openai", .model = "m"};
    EXPECT_EQ(chat::serialize_chat_history(empty), golden("empty_chat_history.json"));
}

// Closes the circle: file to record to file. A field that the reader dropped or the writer
// reordered would change the bytes.
TEST(ChatRecordWriter, GoldenFilesReadBackToTheSameBytesAndReplyForm) {
    for (const std::string_view name : {"chat_history.json", "empty_chat_history.json"}) {
        core::Result<chat::ChatHistory> read = chat::deserialize_chat_history(golden(name));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(chat::serialize_chat_history(*read), golden(name));
        // The JSON value used in replies, dumped with an indent of 2, must give the same text as
        // the file writer, so the two forms cannot drift apart in key order or in which fields
        // they leave out.
        EXPECT_EQ(chat::chat_history_to_value(*read).dump(2), golden(name));
    }
    core::Result<chat::ImageChatHistory> image =
        chat::deserialize_image_chat_history(golden("image_chat_history.json"));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(chat::image_chat_history_to_value(*image).dump(2), golden("image_chat_history.json"));
}

// A history around one message object, as text.
std::string with_message(std::string_view message_members, std::string_view history_extra = "") {
    // message_members goes in just before "]}", so the caller has to supply the brace that closes
    // the message; a bare "}" gives the plain record. history_extra lands between the
    // conversation's model and its messages and brings its own leading comma.
    return std::string(R"({"id":"c","user_id":"u","title":"t","created_at":1,"updated_at":2,"type_field":"openai",)") +
           R"("model":"m")" + std::string(history_extra) + R"(,"messages":[{"id":"m","user_id":"u","content":"x",)" +
           R"("role":"user","created_at":1,"model":"m")" + std::string(message_members) + "]}";
}

// Changes the first occurrence, which for created_at is the conversation's and not the message's.
// If the text is not found, replace throws std::out_of_range, so a mistyped case fails loudly.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Initialisers on the members let a case stop after the last field it needs. A case that expects
// an error leaves the two fields about the written form empty.
struct ReadCase {
    std::string name{};
    std::string text{};
    bool image_family = false;
    std::string error_part{};    // empty: the read succeeds
    std::string written_part{};  // on success: a piece the written form holds
    std::string absent_part{};   // on success: a piece it does not hold
};

TEST(ChatRecordReader, FollowsTheRecordRules) {
    // Chat records accept both spellings of the image keys but write the snake form, so having
    // both counts as a duplicate. Image chats do not know image_url and drop it; there an unset
    // agent is written as null while an unset image key is left out. 9223372036854775808 is 2^63,
    // one more than a signed 64-bit integer can hold. Numbers with a fraction or an exponent are
    // refused even when their value is whole.
    const std::vector<ReadCase> cases = {
        {"camel image key written snake", with_message(R"(,"imageUrl":"a"})"), false, "", R"("image_url": "a")",
         "imageUrl"},
        {"camel list key written snake", with_message(R"(,"referenceImages":["p"]})"), false, "",
         "\"reference_images\": [\n", "referenceImages"},
        {"both spellings are a duplicate", with_message(R"(,"image_url":"a","imageUrl":"b"})"), false,
         "duplicate field `image_url`"},
        {"both list spellings are a duplicate", with_message(R"(,"referenceImages":[],"reference_images":[]})"), false,
         "duplicate field `reference_images`"},
        {"same key twice", with_message(R"(,"agent":"a","agent":"b"})"), false, "duplicate field `agent`"},
        {"same history key twice", with_message("}", R"(,"title":"again")"), false, "duplicate field `title`"},
        {"snake image key is unknown in image chats", with_message(R"(,"image_url":"a"})"), true, "",
         R"("agent": null)", "image"},
        {"unknown keys dropped", with_message(R"(,"prompt":"p","extra":{"a":[1]}})", R"(,"kind":"x")"), false, "", "",
         "prompt"},
        {"empty image text kept", with_message(R"(,"image_url":""})"), false, "", R"("image_url": "")"},
        {"null agent written null", with_message(R"(,"agent":null})"), false, "", R"("agent": null)"},
        {"negative time reads", replaced(with_message("}"), R"("created_at":1)", R"("created_at":-7)"), false, "",
         R"("created_at": -7)"},
        {"missing messages",
         R"({"id":"c","user_id":"u","title":"t","created_at":1,"updated_at":2,"type_field":"o","model":"m"})", false,
         "missing field `messages`"},
        {"missing type_field",
         R"({"id":"c","user_id":"u","title":"t","created_at":1,"updated_at":2,"kind":"o","model":"m","messages":[]})",
         false, "missing field `type_field`"},
        {"message without model",
         R"({"id":"c","user_id":"u","title":"t","created_at":1,"updated_at":2,"type_field":"o","model":"m","messages":[{"id":"m","user_id":"u","content":"x","role":"r","created_at":1}]})",
         false, "missing field `model`"},
        {"2.0 is not an integer", replaced(with_message("}"), "\"created_at\":1", "\"created_at\":2.0"), false,
         "invalid type: floating point"},
        {"1e3 is not an integer", replaced(with_message("}"), "\"created_at\":1", "\"created_at\":1e3"), false,
         "invalid type: floating point"},
        {"\"12\" is not an integer", replaced(with_message("}"), "\"created_at\":1", "\"created_at\":\"12\""), false,
         "invalid type: string"},
        {"beyond 64 bits", replaced(with_message("}"), "\"created_at\":1", "\"created_at\":9223372036854775808"), false,
         "invalid value"},
        {"null on a required field", replaced(with_message("}"), "\"title\":\"t\"", "\"title\":null"), false,
         "invalid type: null"},
        {"null on a required message field", replaced(with_message("}"), "\"content\":\"x\"", "\"content\":null"),
         false, "field `content` of ChatMessage"},
        {"second value after the record", with_message("}") + " {}", false, "Invalid JSON"},
        {"not an object", "[1]", false, "invalid type"},
        {"white space around is fine", "\n  " + with_message("}") + " \n", false, "", R"("messages": [)"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The families read into different types, so both branches reduce their outcome to two
        // strings and share the checks below.
        std::string written;
        std::string error;
        if (c.image_family) {
            auto read = chat::deserialize_image_chat_history(c.text);
            written = read ? chat::serialize_image_chat_history(*read) : "";
            error = read ? "" : read.error();
        } else {
            auto read = chat::deserialize_chat_history(c.text);
            written = read ? chat::serialize_chat_history(*read) : "";
            error = read ? "" : read.error();
        }
        if (c.error_part.empty()) {
            // ASSERT, since there is no written form to look at after a failed read. It prints the
            // error that was not expected.
            ASSERT_EQ(error, "");
            // An empty written_part is found at position 0, so a case that gives none passes here.
            EXPECT_NE(written.find(c.written_part), std::string::npos) << written;
            // The guard is needed for the same reason turned round: searching for an empty string
            // succeeds, and the check for absence would then fail.
            if (!c.absent_part.empty()) {
                EXPECT_EQ(written.find(c.absent_part), std::string::npos) << written;
            }
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        }
    }
}

TEST(ChatRecordReader, ArgumentFormFollowsTheSameRules) {
    // Command arguments arrive already parsed, so this goes through from_json instead of the text
    // reader. The camel spelling must still fill image_url.
    auto value = nlohmann::ordered_json::parse(with_message(R"(,"imageUrl":"a"})"));
    core::Result<chat::ChatHistory> read = chat::ChatHistory::from_json(value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->messages.at(0).image_url, "a");
    // The two spellings are different keys in a parsed object, so both reach the reader, which has
    // to notice that they mean one field. A key repeated in the same spelling could not be set up
    // this way.
    value["messages"][0]["image_url"] = "b";
    EXPECT_TRUE(chat::ChatHistory::from_json(value).error().starts_with("duplicate field `image_url`"));
}

TEST(ConversationFiles, RefuseIdsThatLeaveTheFolder) {
    const fs::path folder = chat::conversation_folder("/data", chat::ChatFamily::Chat);
    EXPECT_EQ(folder, fs::path("/data/user/chats"));
    EXPECT_EQ(chat::conversation_folder("/data", chat::ChatFamily::Image), fs::path("/data/user/image_chats"));
    EXPECT_EQ(*chat::conversation_file(folder, "abc"), folder / "abc.json");
    // The last id is built with an explicit length of 3; from the literal alone the string would
    // end at the zero byte and be plain "a". The backslash is refused too, although it is no
    // separator on POSIX systems.
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("..\\x"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(chat::conversation_file(folder, id)) << id;
    }
    EXPECT_TRUE(chat::is_conversation_file("x/a.json"));
    // The extension is matched with its case, which is why the listing and the purge pass over
    // such files.
    EXPECT_FALSE(chat::is_conversation_file("x/a.JSON"));
    EXPECT_FALSE(chat::is_conversation_file("x/notes.txt"));
}

TEST(ConversationFiles, ReadModifyWritesUnderTheLockLoseNoChange) {
    testkit::TempDir temp;
    const fs::path path = temp / "counter.json";
    // The file has to exist first: an update does not create one, as the end of this test shows.
    ASSERT_TRUE(chat::write_conversation_file(path, "0"));
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The callback gets the current text and returns the new one. Reading, changing
                // and writing have to happen under one lock; if two threads both read 7, both
                // would write 8 and one step would be lost.
                ASSERT_TRUE(chat::update_conversation_file(path, [](std::string_view text) {
                    return std::optional<std::string>(std::to_string(std::stoi(std::string(text)) + 1));
                }));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads with 50 steps each have to end at exactly 200; a lower number means lost updates.
    EXPECT_EQ(testkit::read_file(path), std::to_string(kThreads * kEach));
    // Returning no text means "leave the file as it is". The call then succeeds with false, which
    // is different from failing.
    EXPECT_EQ(*chat::update_conversation_file(path, [](std::string_view) { return std::optional<std::string>(); }),
              false);
    // The callback offers new text, but without a file to read the update fails, and the next
    // check shows that none was created.
    EXPECT_FALSE(chat::update_conversation_file(temp / "missing.json",
                                                [](std::string_view) { return std::optional<std::string>("x"); }));
    EXPECT_FALSE(fs::exists(temp / "missing.json"));
}

}  // namespace
