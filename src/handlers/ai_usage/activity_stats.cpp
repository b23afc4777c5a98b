// The dashboard's statistics: model usage over the store's chat copies, a user's activity over
// the usage logs and conversation files, and the recent generated images.
#include "handlers/ai_usage/activity_stats.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "db/rows_ai_usage.h"
#include "handlers/chat/chat_record.h"
#include "handlers/gateway/provider_catalogue.h"
#include "handlers/sort_orders/sort_orders.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"

namespace handlers::ai_usage {
namespace {

namespace fs = std::filesystem;

// Counts per text, remembering the order in which each text was first seen.
class CountTable {
public:
    // Adding "a", "b", "a" leaves entries_ as [("a", 2), ("b", 1)] and index_ as {"a": 0, "b": 1}:
    // a known key is counted in place and never moves.
    void add(const std::string& key) {
        // The offered position is the size before the append, which is exactly where the new entry
        // lands on the next line. For a known key try_emplace changes nothing and hands back the
        // position stored earlier.
        const auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, 0);
        ++entries_[it->second].second;
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // Highest count first; equal counts keep the order first seen.
    std::vector<std::pair<std::string, std::int64_t>> ranked() const {
        auto out = entries_;
        // The sort has to be stable, because entries_ is in first-seen order and that order
        // decides ties. It works on a copy, so ranking a table does not invalidate the positions
        // held in index_.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    }

private:
    // Maps a key to its position in entries_. Entries are only appended, never removed or
    // reordered, so a stored position stays valid for the life of the table.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::int64_t>> entries_;
};


// ---- The user's activity ---------------------------------------------------------------------------

constexpr std::size_t kRecentChats = 3;
// Limits only the list of images shown; the image total goes on counting beyond it.
constexpr std::size_t kRecentImages = 24;
constexpr std::string_view kNoModels = "No models used";
constexpr std::string_view kVendorPrefixes[] = {"anthropic/", "openai/",  "google/",  "meta-llama/",
                                                "mistralai/", "qwen/",    "deepseek/"};

// The model as the dashboard shows it: without vendor prefixes, its first character in upper case.
std::string display_name(std::string model) {
    for (std::string_view prefix : kVendorPrefixes) {
        // A prefix is removed wherever it occurs, not just at the start. After an erase the search
        // resumes at the same position, since the rest of the text has moved there:
        // "openai/openai/gpt-4o" loses both prefixes and is shown as "Gpt-4o".
        for (std::size_t at = model.find(prefix); at != std::string::npos; at = model.find(prefix, at)) {
            model.erase(at, prefix.size());
        }
    }
    return core::uppercase_first_character(model);
}

// The counts of one source (the logs or the conversation files).
struct Figures {
    std::int64_t interactions = 0;
    std::int64_t images = 0;
    CountTable models;
    CountTable cloud;
    CountTable local;
};

// Takes one table whole and never merges the two, so a single entry in the logs is enough to hide
// all the counts of the files. The result refers to one of the arguments, so both must outlive it.
const CountTable& preferred(const CountTable& logs, const CountTable& chats) { return logs.empty() ? chats : logs; }

// Empty text stands for "no model". With a tie at the top, the model seen first wins.
std::string top_of(const CountTable& table) { return table.empty() ? std::string() : table.ranked().front().first; }

// Builds the object through the database record's own converter, so images taken from conversation
// files have the same JSON shape as those read from the generated-images table. The record's
// fourth field is left as empty text.
core::Json recent_image(std::optional<std::string> id, std::optional<std::string> url,
                        std::optional<std::string> prompt) {
    core::Json out;
    db::to_json(out, db::GeneratedImage{std::move(id), std::move(url), std::move(prompt), std::string()});
    return out;
}

// The conversation files of one folder in listing order; none when it is missing or unlistable.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    // The error_code forms report failure without throwing. A folder that cannot be opened skips
    // the loop, and an error partway ends it while keeping the paths collected so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        out.push_back(it->path());
    }
    return out;
}

// The entries newest first by modification time (unreadable times count as the oldest).
std::vector<fs::path> newest_first(const std::vector<fs::path>& entries) {
    // Each path is paired with its time before sorting; afterwards only the paths are moved out,
    // in their new order.
    std::vector<sort_orders::DatedEntry> dated = sort_orders::with_modification_times(entries);
    sort_orders::sort_newest_first(dated);
    std::vector<fs::path> out;
    out.reserve(dated.size());
    for (sort_orders::DatedEntry& entry : dated) out.push_back(std::move(entry.path));
    return out;
}

// Ownership is recorded on the conversation and again on each message, so both have to change
// together. It alters only the object in memory; storing the result is up to the caller.
template <class History>
void give_to(History& history, const std::string& key) {
    history.user_id = key;
    for (auto& message : history.messages) message.user_id = key;
}

// Reads one conversation file and answers it when it belongs to the account: its own, or a
// placeholder that is adopted. Adoption re-reads the file under its lock and rewrites the text it
// finds there, so whatever a save wrote in between is kept; the adopted record is what counts.
template <class History>
std::optional<History> owned_conversation(const fs::path& path, const std::string& key,
                                          core::Result<History> (*read)(std::string_view),
                                          std::string (*write)(const History&), bool& adopted) {
    // A file that cannot be read or parsed is treated like one of another account: it is skipped
    // and does not fail the whole statistic.
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text) return std::nullopt;
    core::Result<History> history = read(*text);
    if (!history) return std::nullopt;
    if (history->user_id == key) return std::move(*history);
    // The account's own files have already been returned above, so a file that gets past this line
    // belongs to the placeholder and is about to be adopted.
    if (history->user_id != chat::kPlaceholderOwner || key == chat::kPlaceholderOwner) return std::nullopt;

    // Filled only inside the callback below, once the current text has been parsed and given the
    // new owner. As the result of the update call is discarded, this is what tells whether the
    // adoption got that far.
    std::optional<History> latest;
    (void)chat::update_conversation_file(path, [&](std::string_view current) -> std::optional<std::string> {
        core::Result<History> now = read(current);
        // The owner is checked again on the text handed to the callback, because the first read
        // took place outside the update. If the file no longer parses or has another owner by now,
        // no new text is supplied.
        if (!now || now->user_id != chat::kPlaceholderOwner) return std::nullopt;
        give_to(*now, key);
        // The record is kept before its text is produced, so the messages counted later are the
        // very ones that were written out, including any added since the first read.
        latest = std::move(*now);
        return write(*latest);
    });
    adopted = true;
    if (latest) return latest;
    // The rewrite failed, or the file changed hands meanwhile: count what was read, as adopted.
    give_to(*history, key);
    return std::move(*history);
}

// The answer when no account is signed in. It has no "most_used_cloud" and "most_used_local" keys,
// which the full answer does have.
core::Json empty_activity() {
    return core::Json{
        {"generated_images", {{"total_count", 0}, {"recent_images", core::Json::array()}}},
        {"ai_models", {{"most_used", kNoModels}, {"total_interactions", 0}, {"recent_chats", core::Json::array()}}},
        {"activity_summary", {{"total_images", 0}, {"total_chats", 0}, {"most_used_model", kNoModels}}}};
}


}  // namespace

core::Result<core::Json> get_ai_model_usage_stats(db::PooledConnection conn) {
    core::Result<std::vector<db::LlmChatModel>> rows = db::load_llm_chat_models(*conn);
    if (!rows) return std::unexpected(rows.error());
    CountTable models;
    // A row without a model is counted under empty text. Each row adds exactly one count, so the
    // counts always sum to the total below: rows a, b, a give [["a", 2], ["b", 1]] and a total of
    // 3.
    for (const db::LlmChatModel& row : *rows) models.add(row.model.value_or(""));
    core::Json usage = core::Json::array();
    for (const auto& [model, count] : models.ranked()) usage.push_back(core::Json::array({model, count}));
    return core::Json{{"model_usage", std::move(usage)}, {"total_interactions", rows->size()}};
}

// Collects the same figures twice, from the usage logs and from the conversation files, and
// chooses between the two sources only at the end, figure by figure. The files are walked even
// when the logs supply everything, so placeholder conversations are adopted on such calls too.
core::Result<core::Json> get_user_activity_stats(platform::AppHandle app, db::PooledConnection conn) {
    core::Result<std::string> account = secure_store::get_current_account_key(app);
    // Failing to get the account key counts as not being signed in and yields the empty form,
    // whereas a failing log query further down is returned as an error.
    if (!account || account->empty()) return empty_activity();
    const std::string& key = *account;

    core::Result<std::vector<db::AiUsageLog>> logs = db::load_account_ai_usage_logs(*conn, key);
    if (!logs) return std::unexpected(logs.error());
    core::print_line(fmt::format("📊 [Backend Analytics Debug] usage_logs rows={}", logs->size()));
    Figures from_logs;
    core::Json recent_chats = core::Json::array();
    for (const db::AiUsageLog& log : *logs) {
        // Failed interactions count towards nothing: no totals, no models, no recent chats.
        if (!log.success) continue;
        // An image log raises the image count only; its model does not enter the model tables, nor
        // the log the recent chats.
        if (log.usage_type == "image_generation") {
            ++from_logs.images;
            continue;
        }
        if (log.usage_type != "text_generation" && log.usage_type != "vision") continue;
        ++from_logs.interactions;
        // Trimming makes " m " and "m" one model. A blank name still counts as an interaction but
        // adds no model. Below, the provider "openrouter" alone means cloud; any other provider
        // counts as local.
        const std::string model = gateway::trim_white(log.model);
        if (!model.empty()) {
            from_logs.models.add(model);
            (log.provider == "openrouter" ? from_logs.cloud : from_logs.local).add(model);
        }
        // Takes the first three text or vision logs in the order the query returned them. Only
        // logs feed this list: with conversation files alone it stays empty, though the totals
        // fall back on those files.
        if (recent_chats.size() < kRecentChats) {
            recent_chats.push_back(
                {{"id", log.id ? core::Json(*log.id) : core::Json(nullptr)},
                 {"question", log.prompt ? core::Json(*log.prompt) : core::Json(nullptr)},
                 {"answer", nullptr},
                 {"model", log.model}});
        }
    }

    const core::Result<fs::path> data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");

    // Text chats: user and assistant messages, and the models the user asked.
    Figures from_chats;
    std::size_t scanned = 0;
    std::size_t matched = 0;
    for (const fs::path& path : folder_entries(chat::conversation_folder(*data_dir, chat::ChatFamily::Chat))) {
        if (!chat::is_conversation_file(path)) continue;
        ++scanned;
        bool adopted = false;
        const std::optional<chat::ChatHistory> history = owned_conversation<chat::ChatHistory>(
            path, key, &chat::deserialize_chat_history, &chat::serialize_chat_history, adopted);
        if (!history) continue;
        ++matched;
        for (const chat::ChatMessage& message : history->messages) {
            // Questions and answers both count as interactions, but only the question names a
            // model: one exchange of a user and an assistant message adds two interactions and one
            // model use.
            if (message.role == "user" || message.role == "assistant") ++from_chats.interactions;
            if (message.role != "user") continue;
            const std::string model = gateway::trim_white(message.model);
            if (model.empty()) continue;
            from_chats.models.add(model);
            // Here the model's name decides, not a provider as for the logs: "openai/gpt-4o" and
            // "gpt-4o:online" count as cloud, "llama3:8b" as local.
            const bool cloud = model.find('/') != std::string::npos || model.find(":online") != std::string::npos;
            (cloud ? from_chats.cloud : from_chats.local).add(model);
        }
    }
    core::print_line(fmt::format("📊 [Backend Analytics Debug] regular chats scanned={}, matched={}, legacy_chat_count={}",
                                 scanned, matched, from_chats.interactions));

    // Image chats, newest file first and each from its last message: the images made.
    core::Json recent_images = core::Json::array();
    // The two counters are reused for the image folder, so they must be reset after the line for
    // the text chats has been printed.
    scanned = 0;
    matched = 0;
    const fs::path image_folder = chat::conversation_folder(*data_dir, chat::ChatFamily::Image);
    // The order matters because the list is capped: the newest files must come first to fill it.
    // Every entry of the folder counts as scanned here, and those that do not parse are dropped by
    // owned_conversation.
    for (const fs::path& path : newest_first(folder_entries(image_folder))) {
        ++scanned;
        bool adopted = false;
        const std::optional<chat::ImageChatHistory> history = owned_conversation<chat::ImageChatHistory>(
            path, key, &chat::deserialize_image_chat_history, &chat::serialize_image_chat_history, adopted);
        if (!history) continue;
        ++matched;
        for (auto message = history->messages.rbegin(); message != history->messages.rend(); ++message) {
            if (!message->image_url) continue;
            ++from_chats.images;
            // With 30 images in the files, the count reaches 30 while the list stops at 24.
            if (recent_images.size() < kRecentImages) {
                recent_images.push_back(recent_image(message->id, message->image_url, message->prompt));
            }
        }
    }
    core::print_line(fmt::format(
        "📊 [Backend Analytics Debug] image chats scanned={}, matched={}, legacy_image_count={}, recent_images_count={}",
        scanned, matched, from_chats.images, recent_images.size()));

    // Each figure falls back on its own, and the sources are never added together. Logs with 5
    // interactions and no image give 5 interactions, with the image total taken from the files.
    const std::int64_t interactions = from_logs.interactions >= 1 ? from_logs.interactions : from_chats.interactions;
    const std::int64_t images = from_logs.images >= 1 ? from_logs.images : from_chats.images;
    core::print_line(fmt::format("📊 [Backend Analytics Debug] final chat_count={}, image_count={}", interactions, images));
    const CountTable& models = preferred(from_logs.models, from_chats.models);
    const std::string most_used = models.empty() ? std::string(kNoModels) : display_name(top_of(models));
    core::print_line(fmt::format(
        "📊 [Backend Analytics Debug] model_counts from usage_logs={}, from_legacy={}, final_recent_chats={}",
        from_logs.models.size(), from_chats.models.size(), recent_chats.size()));

    // The image list always comes from the files, even when the total comes from the logs, so the
    // two need not agree. The cloud and local models are chosen independently of each other and
    // given as stored, without display_name; each is empty text when neither source has one.
    return core::Json{
        {"generated_images", {{"total_count", images}, {"recent_images", std::move(recent_images)}}},
        {"ai_models",
         {{"most_used", most_used},
          {"most_used_cloud", top_of(preferred(from_logs.cloud, from_chats.cloud))},
          {"most_used_local", top_of(preferred(from_logs.local, from_chats.local))},
          {"total_interactions", interactions},
          {"recent_chats", std::move(recent_chats)}}},
        {"activity_summary", {{"total_images", images}, {"total_chats", interactions}, {"most_used_model", most_used}}}};
}

// ---- Recent generated images ---------------------------------------------------------------------

core::Result<core::Json> get_recent_generated_images(std::int64_t limit, platform::AppHandle app,
                                                     db::PooledConnection conn) {
    // There is no early answer for a missing account here: whatever key this returns selects both
    // the table rows and the conversation files.
    const std::string key = secure_store::current_user_key(app);
    core::Result<std::vector<db::GeneratedImage>> rows = db::load_recent_generated_images(*conn, key, limit);
    if (!rows) return std::unexpected(rows.error());
    // The files are consulted only when the table yields no row at all; a short result is not
    // topped up from them.
    if (!rows->empty()) {
        core::print_line(fmt::format("📊 Analytics: Retrieved {} images from generated_images table", rows->size()));
        core::Json out = core::Json::array();
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const db::GeneratedImage& row = (*rows)[i];
            core::print_line(fmt::format("📊 Analytics: Image {}: id={}, url={}, prompt={}", i, row.id.value_or(""),
                                         row.url.value_or(""), row.prompt.value_or("")));
            core::Json record;
            db::to_json(record, row);
            out.push_back(std::move(record));
        }
        return out;
    }

    core::print_line("📊 Analytics: No images in generated_images table, checking chat history...");
    const core::Result<fs::path> data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    // A negative limit, like SQL's, sets none.
    const std::size_t wanted = limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
    // Counts the files tried, not those that were useful: unreadable files and those of other
    // accounts use up the allowance too.
    constexpr std::size_t kFilesRead = 10;
    std::vector<chat::ImageChatMessage> found;
    std::size_t read = 0;
    for (const fs::path& path :
         newest_first(folder_entries(chat::conversation_folder(*data_dir, chat::ChatFamily::Image)))) {
        // Checked before a file is opened, so a limit of 0 reads nothing and answers an empty
        // list. A file once begun is taken whole, so more images than wanted may be found.
        if (read >= kFilesRead || found.size() >= wanted) break;
        ++read;
        core::Result<std::string> text = core::read_whole_file(path);
        if (!text) continue;
        core::Result<chat::ImageChatHistory> history = chat::deserialize_image_chat_history(*text);
        // Only files already owned by the key count. Unlike the activity statistics, this path
        // adopts no placeholder conversation and rewrites nothing.
        if (!history || history->user_id != key) continue;
        for (chat::ImageChatMessage& message : history->messages) {
            if (!message.image_url) continue;
            core::print_line(fmt::format("📊 Analytics: Found image in chat history: id={}, url={}", message.id,
                                         *message.image_url));
            // The message is moved away, so its fields have to be printed before this step.
            found.push_back(std::move(message));
        }
    }
    // Newest id first (text order); a record always has an id here, so none sorts last.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    // The cut must follow the sort, or it would keep images by file order instead of the highest
    // ids. Ids compare as text, so "9" ranks ahead of "10".
    if (found.size() > wanted) found.resize(wanted);
    core::print_line(fmt::format("📊 Analytics: Retrieved {} images from chat history", found.size()));
    core::Json out = core::Json::array();
    for (chat::ImageChatMessage& message : found) {
        out.push_back(recent_image(std::move(message.id), std::move(message.image_url), std::move(message.prompt)));
    }
    return out;
}

}  // namespace handlers::ai_usage
