// The conversation file commands (see chat_files.h). The two families share every step; what
// differs (folder, texts, which diagnostics are written) is in FamilyTraits.
#include "handlers/chat/chat_files.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "db/store.h"
#include "secure_store/account_key.h"

namespace handlers::chat {

namespace fs = std::filesystem;

namespace {

// Saves, lists, reads and deletes conversation files, with one set of templates serving both
// record types through FamilyTraits. A save command finds the data folder and the current account
// key, gives placeholder-owned records to that key, writes the file, and only then mirrors the
// messages into the store, where a failure is logged but does not fail the save. A listing reads
// every conversation file in the family's folder, may hand placeholder-owned ones to the asking
// account on disk, then sorts and cuts out one page. The file on disk is what reads and listings
// use; they do not consult the store copy.
bool is_placeholder_or_blank(std::string_view owner) {
    return owner == kPlaceholderOwner || core::trim_blanks(owner).empty();
}

// An owner as diagnostics show it: account keys are never logged whole, only their last four
// characters (as the account key lookup logs them); the placeholder and blanks as they are.
std::string shown_owner(std::string_view owner) {
    // A blank owner or the placeholder is no account key, so it is quoted whole, which lets a log
    // reader tell an empty owner from one made of spaces.
    if (is_placeholder_or_blank(owner)) return fmt::format("'{}'", owner);
    // A key of four characters or fewer would be shown whole by its last four, so it becomes just
    // "...". A longer one such as "ABCD-1234" has size 9, so the cut starts at 5 and gives
    // "...1234".
    return owner.size() <= 4 ? std::string("...") : "..." + std::string(owner.substr(owner.size() - 4));
}

// Declared without a body, so using the templates below with a record type that has no
// specialization stops at compile time. A new family needs its own specialization with the same
// member names, plus overloads of log_message_lines and chat_copies.
template <class History>
struct FamilyTraits;

// The chat family. With kVerbose true, the `if constexpr` branches below also compile in the
// listing diagnostics, the check after each write and the warnings about empty assistant messages.
template <>
struct FamilyTraits<ChatHistory> {
    static constexpr ChatFamily kFamily = ChatFamily::Chat;
    static constexpr bool kVerbose = true;  // the chat family logs its listings and checks its writes
    static constexpr std::string_view kFolderError = "Failed to create chat directory: ";
    static constexpr std::string_view kReadError = "Failed to read chat history: ";
    static constexpr std::string_view kParseError = "Failed to parse chat history: ";
    static constexpr std::string_view kDeleteError = "Failed to delete chat history: ";
    static constexpr std::string_view kLoading = "📖 Loading chat history: ";
    static constexpr std::string_view kSaved = "✅ Successfully saved chat to file: ";
    // parse and serialize are the two directions of the file format, while value builds the JSON
    // answered to the caller. Parse failures come back as a Result, so a listing can skip one
    // damaged file and still go on.
    static core::Result<ChatHistory> parse(std::string_view text) { return deserialize_chat_history(text); }
    static std::string serialize(const ChatHistory& history) { return serialize_chat_history(history); }
    static core::Json value(const ChatHistory& history) { return chat_history_to_value(history); }
};

// The image family. With kVerbose false, the branches that read fields such as image_url are
// compiled instead of the chat ones, and failures inside a listing are skipped without a line.
template <>
struct FamilyTraits<ImageChatHistory> {
    static constexpr ChatFamily kFamily = ChatFamily::Image;
    static constexpr bool kVerbose = false;
    static constexpr std::string_view kFolderError = "Failed to create image chat directory: ";
    static constexpr std::string_view kReadError = "Failed to read image chat history: ";
    static constexpr std::string_view kParseError = "Failed to parse image chat history: ";
    static constexpr std::string_view kDeleteError = "Failed to delete image chat history: ";
    static constexpr std::string_view kLoading = "📖 Loading image chat history: ";
    static constexpr std::string_view kSaved = "✅ Successfully saved image chat to file: ";
    static core::Result<ImageChatHistory> parse(std::string_view text) { return deserialize_image_chat_history(text); }
    static std::string serialize(const ImageChatHistory& history) { return serialize_image_chat_history(history); }
    static core::Json value(const ImageChatHistory& history) { return image_chat_history_to_value(history); }
};

// Logs the length of each message, not its text, and shortens the owner through shown_owner.
// save_file calls this name for both families, and the record type picks the overload.
void log_message_lines(const ChatHistory& history) {
    for (const ChatMessage& message : history.messages) {
        core::print_line(fmt::format("  - role={}, content_len={}, user_id={}", message.role, message.content.size(),
                                     shown_owner(message.user_id)));
        // An assistant message without content is still saved. The line only makes an empty answer
        // visible in the log at the moment it reaches the disk.
        if (message.role == "assistant" && message.content.empty()) {
            core::print_line("  ⚠️ WARNING: Empty assistant message content!");
        }
    }
}

// The image counterpart reports whether a message has an image instead of its owner, and prints
// the image reference only for assistant messages.
void log_message_lines(const ImageChatHistory& history) {
    for (const ImageChatMessage& message : history.messages) {
        core::print_line(fmt::format("  - role={}, content_len={}, has_image={}", message.role, message.content.size(),
                                     message.image_url.has_value()));
        if (message.role == "assistant" && message.image_url) core::print_line("    image: " + *message.image_url);
    }
}

// Gives the placeholder-owned conversation and its placeholder-owned messages to `user_key`.
template <class History>
void rewrite_owner(History& history, std::string_view user_key) {
    // A conversation that already has a real owner is left untouched, including any blank owners
    // on its messages. A placeholder key means there is no account to give the conversation to, so
    // rewriting would change nothing useful.
    if (!is_placeholder_or_blank(history.user_id) || user_key == kPlaceholderOwner) return;
    if constexpr (FamilyTraits<History>::kVerbose) {
        core::print_line(
            fmt::format("🔄 Rewriting chat owner {} -> {}", shown_owner(history.user_id), shown_owner(user_key)));
    }
    history.user_id = std::string(user_key);
    for (auto& message : history.messages) {
        // Messages are judged one by one, so a message that already names an account keeps it even
        // when the conversation around it changes owner.
        if (is_placeholder_or_blank(message.user_id)) message.user_id = std::string(user_key);
    }
}

// Takes the record by value because the owner rewrite changes it, and answers that changed record
// so that save_command can mirror what was written. The owner is settled first, because both the
// log lines and the serialized text must show the final one.
template <class History>
core::Result<History> save_file(const fs::path& data_dir, History history, std::string_view user_key) {
    using Traits = FamilyTraits<History>;
    rewrite_owner(history, user_key);
    const fs::path folder = conversation_folder(data_dir, Traits::kFamily);
    // The id becomes a file name, and one that could leave the folder is refused here. Doing this
    // before create_directories means a refused save does not create the folder either.
    core::Result<fs::path> path = conversation_file(folder, history.id);
    if (!path) return core::fail(std::move(path.error()));
    std::error_code error;
    // An existing folder is no error for create_directories, so every save can call it. It also
    // makes any missing parents, which covers the first save into a new data folder.
    fs::create_directories(folder, error);
    if (error) return core::fail(std::string(Traits::kFolderError) + error.message());
    if constexpr (Traits::kVerbose) {
        core::print_line(fmt::format("📝 Saving chat history {} (owner: {}, messages: {})", history.id,
                                     shown_owner(history.user_id), history.messages.size()));
        core::print_line(fmt::format("   Title: {}, path: {}", history.title, path->string()));
    } else {
        core::print_line(
            fmt::format("📝 Saving image chat history {} (messages: {})", history.id, history.messages.size()));
    }
    log_message_lines(history);
    // Everything before this point only prepares and logs. The messages are therefore listed in
    // the log even when the write then fails, which helps to tell what was lost.
    const core::Result<void> written = write_conversation_file(*path, Traits::serialize(history));
    if (!written) {
        if constexpr (Traits::kVerbose) {
            core::print_line("❌ Failed to write chat history file: " + written.error());
            core::print_line("   Attempted path: " + path->string());
            return core::fail(
                fmt::format("Failed to write chat history: {} (path: {})", written.error(), path->string()));
        } else {
            return core::fail("Failed to write image chat history: " + written.error());
        }
    }
    if constexpr (Traits::kVerbose) {
        // The chat family does not take the write's success as enough and looks for the file
        // itself. The error_code overloads keep a failed lookup from throwing; a failed size query
        // only drops the log line, since the save has already succeeded.
        if (!fs::exists(*path, error)) {
            return core::fail("File was not created after write operation: " + path->string());
        }
        const std::uintmax_t size = fs::file_size(*path, error);
        if (!error) core::print_line(fmt::format("✅ File written successfully: {} bytes", size));
    }
    core::print_line(std::string(Traits::kSaved) + path->string());
    return history;
}

// Reads the whole family folder on every call, since the owner and the update time are known only
// after parsing. Failures of single files are skipped and counted or logged; only a failure to
// walk the folder fails the listing.
template <class History>
core::Result<core::Json> list_files(const fs::path& data_dir, std::string_view user_id, std::uint64_t page,
                                    std::uint64_t limit, std::string_view user_key) {
    using Traits = FamilyTraits<History>;
    constexpr bool verbose = Traits::kVerbose;
    if constexpr (verbose) core::print_line("📋 Listing chat histories for user: " + shown_owner(user_id));
    const fs::path folder = conversation_folder(data_dir, Traits::kFamily);
    if constexpr (verbose) core::print_line("   Chat directory: " + folder.string());
    std::error_code error;
    // The folder is created by the first save, so its absence means there are no conversations yet
    // and gives an empty array, not an error.
    if (!fs::exists(folder, error)) {
        if constexpr (verbose) core::print_line("   Chat directory doesn't exist yet");
        return core::Json::array();
    }
    // Migration needs the asked-for owner to be the current account. Listing for another user, or
    // for the placeholder itself, changes no file on disk.
    const bool migrate = user_id != kPlaceholderOwner && user_id == user_key;

    fs::directory_iterator entries(folder, error);
    if (error) {
        if constexpr (verbose) core::print_line("❌ Failed to read chat directory: " + error.message());
        return core::fail(error.message());
    }
    std::vector<History> included;
    int files = 0, migrated = 0, parse_errors = 0;
    // The error_code form of increment does not throw; on failure it sets `error` and turns the
    // iterator into the end iterator, so the loop stops by itself. The check after the loop then
    // tells a broken walk from a complete one, and nothing inside the loop may reuse `error`.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path path = entries->path();
        if (!is_conversation_file(path)) continue;
        ++files;
        core::Result<std::string> text = core::read_whole_file(path);
        if (!text) {
            if constexpr (verbose) core::print_line("  ⚠️ Failed to read file: " + path.string());
            continue;
        }
        core::Result<History> history = Traits::parse(*text);
        // One damaged file must not hide all the others, so it is counted and passed over. It
        // stays on disk as it is.
        if (!history) {
            ++parse_errors;
            if constexpr (verbose) {
                core::print_line(
                    fmt::format("  ⚠️ Failed to parse chat file {}: {}", path.string(), history.error()));
            }
            continue;
        }
        if (migrate && history->user_id == kPlaceholderOwner) {
            // Read again under the lock: a save since our read must not be overwritten.
            std::optional<History> latest;
            const core::Result<bool> rewritten =
                update_conversation_file(path, [&](std::string_view current) -> std::optional<std::string> {
                    core::Result<History> now = Traits::parse(current);
                    if (!now) return std::nullopt;
                    latest = std::move(*now);
                    if (latest->user_id != kPlaceholderOwner) return std::nullopt;
                    latest->user_id = std::string(user_id);
                    // Unlike the rewrite on save, every message gets the new owner here, whatever
                    // it named before.
                    for (auto& message : latest->messages) message.user_id = std::string(user_id);
                    return Traits::serialize(*latest);
                });
            if (rewritten && *rewritten) {
                ++migrated;
                if constexpr (verbose) {
                    core::print_line(fmt::format("  ✅ Migrated chat {} to {}", latest->id, shown_owner(user_id)));
                }
            } else if (!rewritten) {
                if constexpr (verbose) {
                    core::print_line(
                        fmt::format("  ⚠️ Failed to migrate chat {}: {}", history->id, rewritten.error()));
                }
                // When the rewrite fails, the record read earlier is listed under the new owner in
                // memory only, so the user still sees the conversation. If the file still names
                // the placeholder, the next listing for this account tries the migration again.
                history->user_id = std::string(user_id);
                for (auto& message : history->messages) message.user_id = std::string(user_id);
                latest = std::move(*history);
            }
            // `latest` is empty when the second read gave no usable record. The owner is compared
            // again because a save in between may have given the file to a different account,
            // whose conversation must not appear in this list.
            if (latest && latest->user_id == user_id) included.push_back(std::move(*latest));
        } else if (history->user_id == user_id) {
            included.push_back(std::move(*history));
        } else if constexpr (verbose) {
            core::print_line(fmt::format("  ⏭️ Skipping chat {} (owner: {}, wanted: {})", history->id,
                                         shown_owner(history->user_id), shown_owner(user_id)));
        }
    }
    if (error) {
        if constexpr (verbose) core::print_line("❌ Failed to read chat directory: " + error.message());
        return core::fail(error.message());
    }
    if constexpr (verbose) {
        core::print_line(fmt::format("   Found {} chat files, {} included, {} migrated, {} parse errors", files,
                                     included.size(), migrated, parse_errors));
    }
    // Sorting needs all matching records, so it comes before the page is cut. Records with equal
    // updated_at keep the order in which the folder walk met them.
    std::stable_sort(included.begin(), included.end(),
                     [](const History& a, const History& b) { return a.updated_at > b.updated_at; });
    // start = page × limit, computed without overflowing: a page past the end is empty.
    core::Json out = core::Json::array();
    const std::uint64_t count = included.size();
    // The zero test comes first because the next one divides by limit. With 45 records and limit
    // 20, page 2 passes (2 <= 2), starts at 40 and ends at 40 + min(20, 5) = 45; page 3 fails the
    // test and stays empty. With exactly 40 records, page 2 passes but runs from 40 to 40, also
    // empty.
    if (limit != 0 && page <= count / limit) {
        const std::uint64_t start = page * limit;
        const std::uint64_t end = start + std::min(limit, count - start);
        // Only the records of the requested page are turned into JSON; the rest are dropped with
        // the vector.
        for (std::uint64_t i = start; i < end; ++i) out.push_back(Traits::value(included[i]));
    }
    if constexpr (verbose) {
        core::print_line(fmt::format("   Returning {} chats (page {}, limit {})", out.size(), page, limit));
    }
    return out;
}

// Each step has its own error text, so the caller can tell a refused id, an unreadable file and
// damaged content apart. A missing file is reported as a read failure, not as an empty record.
template <class History>
core::Result<core::Json> get_file(const fs::path& data_dir, std::string_view id) {
    using Traits = FamilyTraits<History>;
    core::Result<fs::path> path = conversation_file(conversation_folder(data_dir, Traits::kFamily), id);
    if (!path) return core::fail(std::move(path.error()));
    core::print_line(fmt::format("{}{} ({})", Traits::kLoading, id, path->string()));
    core::Result<std::string> text = core::read_whole_file(*path);
    if (!text) return core::fail(std::string(Traits::kReadError) + text.error());
    core::print_line(fmt::format("   File size: {} bytes", text->size()));
    core::Result<History> history = Traits::parse(*text);
    if (!history) return core::fail(std::string(Traits::kParseError) + history.error());
    core::print_line(fmt::format("✅ Successfully loaded {} messages", history->messages.size()));
    for (const auto& message : history->messages) {
        core::print_line(fmt::format("  - role={}, content_len={}", message.role, message.content.size()));
        if constexpr (Traits::kVerbose) {
            if (message.role == "assistant" && message.content.empty()) {
                core::print_line("  ⚠️ WARNING: Loaded assistant message with empty content!");
            }
        } else {
            core::print_line(
                fmt::format("    has_image={} {}", message.image_url.has_value(), message.image_url.value_or("")));
        }
    }
    return Traits::value(*history);
}

// Removing something already gone counts as success, so a repeated delete is harmless to the
// caller.
template <class History>
core::Result<void> delete_file(const fs::path& data_dir, std::string_view id) {
    using Traits = FamilyTraits<History>;
    core::Result<fs::path> path = conversation_file(conversation_folder(data_dir, Traits::kFamily), id);
    if (!path) return core::fail(std::move(path.error()));
    // Held until return, so the removal cannot fall inside a save or a listing's migration that
    // holds the same file's lock. The path must be settled first because the lock is chosen by it.
    std::lock_guard lock(conversation_file_lock(*path));
    std::error_code error;
    fs::remove(*path, error);  // a missing file is no error
    if (error) return core::fail(std::string(Traits::kDeleteError) + error.message());
    return {};
}

// Each call of the returned function covers one attempt only. mirror_chat_copies sleeps between
// such calls, outside the callback, so a waiting retry is not inside a database call.
WithConnection pooled_connection() {
    return [](const std::function<core::Result<void>(db::Connection&)>& fn) { return db::with_connection(fn); };
}

// The shared body of both save commands. The order matters: without a data folder nothing is
// attempted, and without a written file nothing is mirrored, so the store does not receive
// messages from a save that failed.
template <class History>
core::Result<void> save_command(const History& history, platform::AppHandle app) {
    core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(std::move(data.error()));
    const std::string key = secure_store::current_user_key(app);
    core::Result<History> saved = save_file(data->path, history, key);
    if (!saved) return core::fail(std::move(saved.error()));
    // The answer is ignored on purpose: the file is already written, and mirror_chat_copies has
    // logged any failure itself.
    mirror_chat_copies(FamilyTraits<History>::kFamily, chat_copies(*saved), pooled_connection(), core::print_line);
    return {};
}

template <class History>
core::Result<core::Json> list_command(const std::string& user_id, std::uint64_t page, std::uint64_t limit,
                                      platform::AppHandle app) {
    core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(std::move(data.error()));
    // The key is asked for only when there is a folder to list.
    std::error_code error;
    if (!fs::exists(conversation_folder(data->path, FamilyTraits<History>::kFamily), error)) {
        // The placeholder stands in for the key, which also rules out migration: `user_id` is
        // either the placeholder or different from this key. If the folder is still absent,
        // list_files answers the empty array.
        return list_files<History>(data->path, user_id, page, limit, kPlaceholderOwner);
    }
    return list_files<History>(data->path, user_id, page, limit, secure_store::current_user_key(app));
}

// Works for both message types because they share these four fields. Owners and image references
// are not part of the store copy.
template <class Message>
db::ChatCopyMessage copy_of(const Message& message) {
    return db::ChatCopyMessage{
        .id = message.id, .role = message.role, .content = message.content, .model = message.model};
}

}  // namespace

// ---- The store copy ------------------------------------------------------------------------------

std::vector<db::ChatCopyMessage> chat_copies(const ChatHistory& history) {
    std::vector<db::ChatCopyMessage> out;
    for (const ChatMessage& message : history.messages) out.push_back(copy_of(message));
    return out;
}

std::vector<db::ChatCopyMessage> chat_copies(const ImageChatHistory& history) {
    std::vector<db::ChatCopyMessage> out;
    for (const ImageChatMessage& message : history.messages) out.push_back(copy_of(message));
    return out;
}

// Each pass of the loop either returns or sleeps and goes round again, so the loop needs no end
// condition. The calling thread is blocked while waiting, for 150 ms at most over both waits.
bool mirror_chat_copies(ChatFamily family, const std::vector<db::ChatCopyMessage>& copies,
                        const WithConnection& with_connection, const LineSink& log) {
    const bool chat = family == ChatFamily::Chat;
    constexpr int kAttempts = 3;
    for (int retries = 0;; ++retries) {
        const core::Result<void> saved = with_connection([&](db::Connection& conn) -> core::Result<void> {
            if (chat) {
                // These lines are written inside the attempt, so a retry repeats them, and they
                // are missing when no connection could be had.
                for (const db::ChatCopyMessage& copy : copies) {
                    log(fmt::format("💾 Saving chat message to DB: role='{}', model='{}', content_len={}", copy.role,
                                    copy.model.value_or(""), copy.content.size()));
                }
            }
            return db::save_chat_copies(conn, copies);
        });
        if (saved) {
            log(chat ? "✅ Successfully saved chat to database" : "✅ Successfully saved image chat to database");
            return true;
        }
        const std::string text = "Database transaction failed: " + saved.error();
        // The Result carries only text, so a lock is recognised by its wording. Locked at retries
        // 0, it waits 50 ms and logs attempt 1/3; at 1, it waits 100 ms and logs 2/3; at 2, the
        // test 2 < 2 fails and it gives up. kAttempts must stay at most one more than the number
        // of kMirrorWaits, or the index would run past the array.
        if (text.find("database is locked") != std::string::npos && retries < kAttempts - 1) {
            const std::chrono::milliseconds wait = kMirrorWaits[retries];
            log(fmt::format("{}{}ms (attempt {}/{})",
                            chat ? "⚠️ Database locked, retrying in " : "⚠️ Image chat DB locked, retrying in ",
                            wait.count(), retries + 1, kAttempts));
            std::this_thread::sleep_for(wait);
            continue;
        }
        if (chat) {
            log("⚠️ Failed to save chat to database (non-critical): " + text);
            log("   Chat history is still saved to file successfully");
        } else {
            log("⚠️ Failed to save image chat to database (non-critical): " + text);
            log("   Image chat history is still saved to file successfully");
        }
        return false;
    }
}

// ---- By data folder ------------------------------------------------------------------------------

core::Result<ChatHistory> save_chat_file(const fs::path& data_dir, ChatHistory history, std::string_view user_key) {
    // Takes the folder and the key as plain arguments, so it needs no application handle. Unlike
    // save_command, it does not touch the store.
    return save_file(data_dir, std::move(history), user_key);
}

core::Result<ImageChatHistory> save_image_chat_file(const fs::path& data_dir, ImageChatHistory history,
                                                    std::string_view user_key) {
    return save_file(data_dir, std::move(history), user_key);
}

// Turns the family known at run time into the record type that the template needs. Any value other
// than Chat is treated as the image family.
core::Result<core::Json> list_conversations(const fs::path& data_dir, ChatFamily family, std::string_view user_id,
                                            std::uint64_t page, std::uint64_t limit, std::string_view user_key) {
    if (family == ChatFamily::Chat) return list_files<ChatHistory>(data_dir, user_id, page, limit, user_key);
    return list_files<ImageChatHistory>(data_dir, user_id, page, limit, user_key);
}

// ---- Commands ------------------------------------------------------------------------------------

core::Result<void> save_chat_history(const ChatHistory& history, platform::AppHandle app) {
    // The four save and list commands take the application handle because they look up the account
    // key as well as the folder.
    return save_command(history, app);
}

core::Result<void> save_image_chat_history(const ImageChatHistory& history, platform::AppHandle app) {
    return save_command(history, app);
}

core::Result<core::Json> list_chat_histories(const std::string& user_id, std::uint64_t page, std::uint64_t limit,
                                             platform::AppHandle app) {
    return list_command<ChatHistory>(user_id, page, limit, app);
}

core::Result<core::Json> list_image_chat_histories(const std::string& user_id, std::uint64_t page, std::uint64_t limit,
                                                   platform::AppHandle app) {
    return list_command<ImageChatHistory>(user_id, page, limit, app);
}

// Reading and deleting go by id alone and need no account key, so these commands are given the
// data folder directly.
core::Result<core::Json> get_chat_history(const std::string& history_id, const platform::DataFolder& data) {
    return get_file<ChatHistory>(data.path, history_id);
}

core::Result<core::Json> get_image_chat_history(const std::string& history_id, const platform::DataFolder& data) {
    return get_file<ImageChatHistory>(data.path, history_id);
}

core::Result<void> delete_chat_history(const std::string& history_id, const platform::DataFolder& data) {
    return delete_file<ChatHistory>(data.path, history_id);
}

core::Result<void> delete_image_chat_history(const std::string& history_id, const platform::DataFolder& data) {
    return delete_file<ImageChatHistory>(data.path, history_id);
}

// Looks at the chat family only. A missing or unreadable file is an error, but text that does not
// parse is just logged and still answered, since damaged files are what one would inspect here.
core::Result<std::string> debug_chat_file(const std::string& history_id, const platform::DataFolder& data) {
    core::Result<fs::path> path = conversation_file(conversation_folder(data.path, ChatFamily::Chat), history_id);
    if (!path) return core::fail(std::move(path.error()));
    std::error_code error;
    if (!fs::exists(*path, error)) return core::fail("Chat file does not exist: " + path->string());
    core::Result<std::string> text = core::read_whole_file(*path);
    if (!text) return core::fail("Failed to read chat file: " + text.error());
    core::print_line("🔍 DEBUG: Chat file content preview:");
    core::print_line("File: " + path->string());
    core::print_line(fmt::format("Size: {} bytes", text->size()));
    core::print_line("Content preview (first 500 chars):");
    const std::string_view preview = core::first_characters(*text, 500);
    // Both sizes are in bytes, and the preview is the start of the text, so a smaller preview
    // means that something was cut off. A short file is printed whole, without the marker.
    core::print_line(preview.size() < text->size() ? std::string(preview) + "... (truncated)" : std::string(preview));
    core::Result<ChatHistory> history = deserialize_chat_history(*text);
    if (!history) {
        core::print_line("❌ Parse error: " + history.error());
    } else {
        core::print_line("✅ File parses correctly as ChatHistory");
        core::print_line(fmt::format("Messages count: {}", history->messages.size()));
        for (std::size_t i = 0; i < history->messages.size(); ++i) {
            const ChatMessage& message = history->messages[i];
            core::print_line(fmt::format("  [{}] role={}, content_len={}", i, message.role, message.content.size()));
        }
    }
    // The text is moved out last because `preview` is a view into it and must not be used
    // afterwards.
    return std::move(*text);
}

}  // namespace handlers::chat
