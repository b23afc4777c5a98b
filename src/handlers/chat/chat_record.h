// Conversation records and their files: the two families of stored conversations (text chats and
// image chats), how each is read from and written to JSON, where their files live, and the one
// way to change such a file.
//
// Every conversation is one JSON file, "<id>.json", in "user/chats" (text chats) or
// "user/image_chats" (image chats) of the data folder; the folder holds the only copy. Whoever
// replaces a conversation file (a save, the listing's owner migration, adopting placeholder chats,
// statistics that rewrite an owner) does it through write_conversation_file or
// update_conversation_file: both hold the file's process-wide lock and write through
// core::write_file_atomic, so a crash or two writers at once never leave a mixed or half file, and
// a read-modify-write never loses a change made between its read and its write. Plain readers need
// no lock: a file is always either the old text or the new.
//
//   // Rewrite the owner of one file, keeping whatever else a concurrent save put there:
//   update_conversation_file(path, [&](std::string_view text) -> std::optional<std::string> {
//       core::Result<ChatHistory> history = deserialize_chat_history(text);
//       if (!history || history->user_id != "current_user") return std::nullopt;  // leave it
//       history->user_id = key;
//       return serialize_chat_history(*history);
//   });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::chat {

// ---- Records -------------------------------------------------------------------------------------
//
// Reading (text or JSON value alike): one object; keys compared exactly; unknown keys skipped (and
// lost on the next write); a key given twice refused ("duplicate field `<key>`"); a required field
// absent fails "missing field `<key>`", null on a required field is a type error; integers are
// JSON numbers without fraction or exponent in the signed 64-bit range (2.0, 1e3 and "12" are
// type errors). A failing message fails the whole record. Errors name the field and record:
// "<cause> (field `<key>` of <Record>)".
//
// Writing: fields in declaration order; `agent` always (null when none), every other optional
// message field only when present (an empty text or list stays present).

// A message of a text chat. The four image fields also read their camelCase spelling (`imageUrl`,
// `referenceImage`, `referenceImagePath`, `referenceImages`) and are written snake_case; an object
// holding both spellings of one field is a duplicate of the snake_case key.
struct ChatMessage {
    std::string id{};
    std::string user_id{};
    std::string content{};
    std::string role{};
    std::int64_t created_at = 0;
    std::string model{};
    std::optional<std::string> agent{};
    std::optional<std::string> image_url{};
    std::optional<std::string> reference_image{};
    std::optional<std::string> reference_image_path{};
    std::optional<std::vector<std::string>> reference_images{};
};

// One text chat; every field is required.
struct ChatHistory {
    std::string id{};
    std::string user_id{};  // an account key, or the placeholder "current_user"
    std::string title{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string type_field{};
    std::string model{};
    std::vector<ChatMessage> messages{};

    // The `history` argument of save_chat_history.
    static core::Result<ChatHistory> from_json(const core::Json& value);
};

// A message of an image chat: its image fields are camelCase on reading and writing, and only
// these spellings (a snake_case `image_url` here is an unknown key).
struct ImageChatMessage {
    std::string id{};
    std::string user_id{};
    std::string content{};
    std::string role{};
    std::int64_t created_at = 0;
    std::string model{};
    std::optional<std::string> agent{};
    std::optional<std::string> image_url{};                      // "imageUrl"
    std::optional<std::string> prompt{};                         // "prompt"
    std::optional<std::string> reference_image{};                // "referenceImage"
    std::optional<std::string> reference_image_path{};           // "referenceImagePath"
    std::optional<std::vector<std::string>> reference_images{};  // "referenceImages"
};

// One image chat: the fields of ChatHistory, with image-chat messages.
struct ImageChatHistory {
    std::string id{};
    std::string user_id{};
    std::string title{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string type_field{};
    std::string model{};
    std::vector<ImageChatMessage> messages{};

    // The `history` argument of save_image_chat_history.
    static core::Result<ImageChatHistory> from_json(const core::Json& value);
};

// The placeholder owner: whoever is signed in.
inline constexpr std::string_view kPlaceholderOwner = "current_user";

// Text form (the whole file: one value, white space around it allowed). The error is the reader's.
core::Result<ChatHistory> deserialize_chat_history(std::string_view text);
core::Result<ImageChatHistory> deserialize_image_chat_history(std::string_view text);
// File form: pretty-printed, two spaces a level, UTF-8 unescaped, no line break at the end.
std::string serialize_chat_history(const ChatHistory& history);
std::string serialize_image_chat_history(const ImageChatHistory& history);
// Reply form: the same members in the same order, as a value.
core::Json chat_history_to_value(const ChatHistory& history);
core::Json image_chat_history_to_value(const ImageChatHistory& history);

// ---- Folders and files ---------------------------------------------------------------------------

enum class ChatFamily { Chat, Image };

// "<data>/user/chats" or "<data>/user/image_chats".
std::filesystem::path conversation_folder(const std::filesystem::path& data_dir, ChatFamily family);
// "<folder>/<id>.json". An id that is empty, "." or "..", or holds "/", "\" or NUL is refused
// with "Invalid chat history id: <id>" before any file is touched.
core::Result<std::filesystem::path> conversation_file(const std::filesystem::path& folder, std::string_view id);
// True when the name's extension is exactly "json" (so "a.JSON" and "notes.txt" are not).
bool is_conversation_file(const std::filesystem::path& path);

// The process-wide lock of one conversation (or room-history) file, by path.
std::mutex& conversation_file_lock(const std::filesystem::path& path);

// Replaces the file with `text` under its lock, atomically. Creates no folder. Fails with
// core::write_file_atomic's "Failed to write <path>: <reason>".
core::Result<void> write_conversation_file(const std::filesystem::path& path, std::string_view text);

// Read-modify-write under the file's lock: reads the file's text (a missing file is an error),
// hands it to `change`, and when `change` answers a text, writes it atomically. Answers whether
// it wrote. Fails with the read's error text (core::read_whole_file) or the write's.
core::Result<bool> update_conversation_file(const std::filesystem::path& path,
                                            const std::function<std::optional<std::string>(std::string_view)>& change);

}  // namespace handlers::chat
