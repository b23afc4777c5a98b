// Chat memory: chat_memory_index embeds the latest turns of a conversation with the local sentence
// model and writes them to the vector store's chat_memory table (a turn's earlier rows replaced in
// the same transaction); chat_memory_forget removes a conversation's turns or all of them;
// chat_memory_search finds turns by meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace platform {
struct DataFolder;
}

namespace handlers::vecbase {

struct ChatMemoryTurn {
    std::string chat_id;
    std::string app;
    std::string role;
    std::string text;
    std::int64_t created_at = 0;
    std::optional<std::string> title;
};

// chat_id + ":" + 16 hex digits of SipHash-1-3 (zero key) over chat_id, 0xFF, role, 0xFF,
// created_at (8 bytes little-endian), the first 256 characters of the untrimmed text, 0xFF.
std::string chat_turn_id(const ChatMemoryTurn& turn);

// chat_memory_index (turns): turns whose trimmed text is at least 8 bytes are embedded ("role: " +
// the trimmed text's first 1,500 characters) and written (text: first 4,000 characters), earlier
// rows of the same ids deleted in the same transaction; the number written. Errors: the reader's
// text for a bad turn; the local embedder's texts; "embedding count mismatch"; the store's texts;
// "chat_memory delete failed: <cause>"; "Failed to build chat_memory batch: <cause>"; "Failed
// inserting chat memory: <cause>".
core::Result<std::uint64_t> chat_memory_index(const core::Json& turns, const platform::DataFolder& data);

// chat_memory_forget (chatId?): the conversation's rows, or every row without chatId; null.
// "chat_memory delete failed: <cause>" and the store's texts.
core::Result<void> chat_memory_forget(const std::optional<std::string>& chat_id, const platform::DataFolder& data);

// chat_memory_search (query, limit? (6; 0 counts as 1), app?, excludeChatId?): [{"id", "chat_id",
// "app", "role", "text", "created_at", "title", "similarity"}], nearest first. A blank query
// answers [] without opening the store. Errors: the local embedder's texts; "empty query
// embedding"; the store's texts; "chat_memory vector query failed: ", "chat_memory search failed:
// ", "chat_memory collect failed: " + cause.
core::Result<core::Json> chat_memory_search(const std::string& query, std::optional<std::uint64_t> limit,
                                            const std::optional<std::string>& app,
                                            const std::optional<std::string>& exclude_chat_id,
                                            const platform::DataFolder& data);

}  // namespace handlers::vecbase
