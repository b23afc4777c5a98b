// The conversation file commands: save, list, read, delete and inspect the conversations of the
// two families (records and files in chat_record.h), the owner placeholder's rewrite on save and
// its migration on listing, and the best-effort copy of every saved message into `llm_chat`.
//
// Texts, with <family> "chat" or "image chat" and <Family> "Chat"/"Image chat" where the two differ:
//   "Failed to get app data directory"
//   "Invalid chat history id: <id>"                    (an id that could leave the folder)
//   "Failed to create chat directory: <cause>"         / "Failed to create image chat directory: <cause>"
//   "Failed to write chat history: <cause> (path: <path>)" / "Failed to write image chat history: <cause>"
//   "File was not created after write operation: <path>"  (chat family)
//   "Failed to read chat history: <cause>"             / "Failed to read image chat history: <cause>"
//   "Failed to parse chat history: <cause>"            / "Failed to parse image chat history: <cause>"
//   "Failed to delete chat history: <cause>"           / "Failed to delete image chat history: <cause>"
//   "Chat file does not exist: <path>", "Failed to read chat file: <cause>"  (debug_chat_file)
// A listing fails with the folder's or an entry's own error text when the folder cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/tables_ai_usage.h"
#include "handlers/chat/chat_record.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::chat {

// ---- The store copy ------------------------------------------------------------------------------

// Where the mirror writes its progress lines (standard output in the app).
using LineSink = std::function<void(std::string_view)>;
// Runs one attempt on a store connection: the process-wide pool in the app, a connection of
// their own in tests.
using WithConnection = std::function<core::Result<void>(const std::function<core::Result<void>(db::Connection&)>&)>;

// The waits before the second and third attempt.
inline constexpr std::chrono::milliseconds kMirrorWaits[] = {std::chrono::milliseconds(50),
                                                             std::chrono::milliseconds(100)};

// The `llm_chat` rows of a conversation's messages, in order.
std::vector<db::ChatCopyMessage> chat_copies(const ChatHistory& history);
std::vector<db::ChatCopyMessage> chat_copies(const ImageChatHistory& history);

// Writes the copies in one transaction; on "database is locked" tries again after 50 ms and then
// 100 ms, logging "⚠️ Database locked, retrying in <ms>ms (attempt <r>/3)" (image chats: "⚠️ Image
// chat DB locked, retrying in ..."); any other failure, or the third, is logged as "⚠️ Failed to
// save chat to database (non-critical): Database transaction failed: <cause>" and "   Chat history
// is still saved to file successfully" (image chats: "image chat" / "Image chat history"). Answers
// whether the copies were written; a failure never reaches the caller as an error.
bool mirror_chat_copies(ChatFamily family, const std::vector<db::ChatCopyMessage>& copies,
                        const WithConnection& with_connection, const LineSink& log);

// ---- By data folder ------------------------------------------------------------------------------

// Rewrites the placeholder owner with `user_key` (unless the key is the placeholder itself), then
// writes the conversation's file under its lock. Answers the record as written.
core::Result<ChatHistory> save_chat_file(const std::filesystem::path& data_dir, ChatHistory history,
                                         std::string_view user_key);
core::Result<ImageChatHistory> save_image_chat_file(const std::filesystem::path& data_dir, ImageChatHistory history,
                                                    std::string_view user_key);

// The conversations owned by `user_id`, newest `updated_at` first, page `page` (from 0) of `limit`
// records; a page beyond the end, or a limit of 0, is empty. When `user_id` is `user_key` (and not
// the placeholder), placeholder-owned files are given to it on disk first, under each file's lock.
// Unreadable or damaged files are skipped.
core::Result<core::Json> list_conversations(const std::filesystem::path& data_dir, ChatFamily family,
                                            std::string_view user_id, std::uint64_t page, std::uint64_t limit,
                                            std::string_view user_key);

// ---- Commands ------------------------------------------------------------------------------------

// save_chat_history (history), save_image_chat_history (history): null.
core::Result<void> save_chat_history(const ChatHistory& history, platform::AppHandle app);
core::Result<void> save_image_chat_history(const ImageChatHistory& history, platform::AppHandle app);
// list_chat_histories, list_image_chat_histories (userId, page, limit): an array of records.
core::Result<core::Json> list_chat_histories(const std::string& user_id, std::uint64_t page, std::uint64_t limit,
                                             platform::AppHandle app);
core::Result<core::Json> list_image_chat_histories(const std::string& user_id, std::uint64_t page, std::uint64_t limit,
                                                   platform::AppHandle app);
// get_chat_history, get_image_chat_history (historyId): the record.
core::Result<core::Json> get_chat_history(const std::string& history_id, const platform::DataFolder& data);
core::Result<core::Json> get_image_chat_history(const std::string& history_id, const platform::DataFolder& data);
// delete_chat_history, delete_image_chat_history (historyId): null, also when there is no file.
core::Result<void> delete_chat_history(const std::string& history_id, const platform::DataFolder& data);
core::Result<void> delete_image_chat_history(const std::string& history_id, const platform::DataFolder& data);
// debug_chat_file (historyId): the file's whole text; logs a preview and whether it parses.
core::Result<std::string> debug_chat_file(const std::string& history_id, const platform::DataFolder& data);

}  // namespace handlers::chat
