/*
 * Keeps conversations as JSON files and lets an account reach only those stamped with its own key.
 * Each command asks for the current account key and the folder, then works on <id>.json; no
 * conversation is held in memory between calls. Saving turns a CadChat into JSON with
 * to_json_value, and reading goes back through from_json, so the two must agree on the keys. An id
 * has to pass check_cad_chat_id before it becomes part of a path.
 */
#include "handlers/cad_chat/cad_chats.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/atomic_file.h"
#include "core/whole_file.h"
#include "secure_store/account_key.h"

namespace handlers::cad_chat {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kForeign = "That conversation belongs to another account.";

// Creates the folder on demand, so the first listing for a new profile finds an empty folder and
// not an error.
core::Result<fs::path> cad_chats_dir(const platform::AppHandle& app) {
    const auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("app data directory unavailable"));
    const fs::path folder = *data / "user" / "3d-chats";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("could not create the conversations folder: " + error.message());
    return folder;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Folds a missing, unreadable or malformed file into nullopt, which suits callers that only want
// to know whose file it is or to skip it. cad_chat_get repeats the steps itself because it answers
// differently for a file that is gone and one that cannot be read.
std::optional<CadChat> read_chat(const fs::path& file) {
    const auto text = core::read_text_file(file);
    if (!text) return std::nullopt;
    const auto json = core::parse_json(*text);
    if (!json) return std::nullopt;
    auto chat = CadChat::from_json(*json);
    if (!chat) return std::nullopt;
    return std::move(*chat);
}

// A null counts as absent. An absent optional field gives an empty string, but one of the wrong
// type is an error even when the field is optional.
core::Result<std::string> text_field(const core::Json& json, const char* key, bool required) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        if (required) return std::unexpected("missing field `" + std::string(key) + "`");
        return std::string();
    }
    if (!found->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
    return found->get<std::string>();
}

core::Result<std::int64_t> time_field(const core::Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::unexpected("missing field `" + std::string(key) + "`");
    if (found->is_number_integer()) {
        // A value above INT64_MAX, such as 9223372036854775808, would turn negative in the signed
        // result, so it is refused before the conversion. Fractions like 1.5 fail the integer test
        // above.
        if (found->is_number_unsigned() &&
            found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::unexpected("invalid value for `" + std::string(key) + "`: beyond the 64-bit range");
        }
        return found->get<std::int64_t>();
    }
    return std::unexpected("invalid type for `" + std::string(key) + "`: expected a whole number");
}

}  // namespace

core::Result<CadChat> CadChat::from_json(const core::Json& json) {
    if (!json.is_object()) return std::unexpected(std::string("invalid type: expected a conversation object"));
    CadChat chat;
    struct TextSlot {
        const char* key;
        std::string CadChat::*member;
        bool required;
    };
    // Fields are read in this order and the first bad one decides the error. user_id is optional
    // because cad_chat_save stamps the owner itself.
    for (const TextSlot& slot : {TextSlot{"id", &CadChat::id, true}, TextSlot{"user_id", &CadChat::user_id, false},
                                 TextSlot{"project_id", &CadChat::project_id, true},
                                 TextSlot{"document", &CadChat::document, false},
                                 TextSlot{"title", &CadChat::title, true}, TextSlot{"model", &CadChat::model, false}}) {
        auto value = text_field(json, slot.key, slot.required);
        if (!value) return std::unexpected(value.error());
        chat.*(slot.member) = std::move(*value);
    }
    auto created = time_field(json, "created_at");
    if (!created) return std::unexpected(created.error());
    auto updated = time_field(json, "updated_at");
    if (!updated) return std::unexpected(updated.error());
    chat.created_at = *created;
    chat.updated_at = *updated;
    for (const char* key : {"items", "history"}) {
        // Only presence is checked: null or any other JSON type is taken as it is, unlike the text
        // fields, where null counts as missing.
        const auto found = json.find(key);
        if (found == json.end()) return std::unexpected("missing field `" + std::string(key) + "`");
        (std::string_view(key) == "items" ? chat.items : chat.history) = *found;
    }
    return chat;
}

// Writes each key that from_json requires. A new required field has to be added in both places, or
// saved conversations could not be read back.
core::Json CadChat::to_json_value() const {
    core::Json out = core::Json::object();
    out["id"] = id;
    out["user_id"] = user_id;
    out["project_id"] = project_id;
    out["document"] = document;
    out["title"] = title;
    out["model"] = model;
    out["created_at"] = created_at;
    out["updated_at"] = updated_at;
    out["items"] = items;
    out["history"] = history;
    return out;
}

// The id becomes a file name, so neither "/" nor "." is let through: "../x" fails, while
// "chat_01-a" passes.
core::Result<void> check_cad_chat_id(const std::string& id) {
    const bool fits = !id.empty() && id.size() <= 80 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!fits) return std::unexpected(std::string("bad conversation id"));
    return {};
}

core::Result<void> cad_chat_save(CadChat chat, platform::AppHandle app) {
    if (auto checked = check_cad_chat_id(chat.id); !checked) return checked;
    const std::string owner = secure_store::current_user_key(app);
    const std::string given = trimmed(chat.user_id);
    // The page may leave user_id empty, send the placeholder "current_user" or send the account's
    // own key; another key is refused. The owner is then stamped, so the placeholder never reaches
    // the file.
    if (!given.empty() && given != "current_user" && given != owner) return std::unexpected(std::string(kForeign));
    chat.user_id = owner;
    auto folder = cad_chats_dir(app);
    if (!folder) return std::unexpected(folder.error());
    const fs::path file = *folder / (chat.id + ".json");
    // The id comes from the caller and may already be in use by another account, whose
    // conversation must not be overwritten.
    if (const auto stored = read_chat(file); stored && stored->user_id != owner) {
        return std::unexpected(std::string(kForeign));
    }
    if (auto written = core::write_file_atomic(file, chat.to_json_value().dump()); !written) {
        const std::string marker = file.string() + ": ";
        // Cuts the file's path out of the message: "/a/x.json: No space left" becomes "No space
        // left". Without the marker the text is kept whole.
        const auto at = written.error().find(marker);
        return std::unexpected("could not save the conversation: " +
                               (at == std::string::npos ? written.error() : written.error().substr(at + marker.size())));
    }
    return {};
}

core::Result<core::Json> cad_chat_list(std::optional<std::string> projectId, platform::AppHandle app) {
    const std::string owner = secure_store::current_user_key(app);
    auto folder = cad_chats_dir(app);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    fs::directory_iterator it(*folder, error);
    if (error) return std::unexpected(error.message());
    std::vector<CadChat> kept;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(error.message());
        if (it->path().extension() != ".json") continue;
        auto chat = read_chat(it->path());
        // Files that cannot be read and those of other accounts are passed over without an error,
        // so one damaged file does not spoil the list.
        if (!chat || chat->user_id != owner) continue;
        // Without a projectId the conversations of all the account's projects are kept.
        if (projectId && chat->project_id != *projectId) continue;
        kept.push_back(std::move(*chat));
    }
    // Newest first. Equal times keep the order in which the directory gave the files, which is
    // unspecified.
    std::ranges::stable_sort(kept, [](const CadChat& a, const CadChat& b) { return a.updated_at > b.updated_at; });
    core::Json out = core::Json::array();
    for (const CadChat& chat : kept) {
        core::Json summary = core::Json::object();
        summary["id"] = chat.id;
        summary["project_id"] = chat.project_id;
        summary["document"] = chat.document;
        summary["title"] = chat.title;
        summary["model"] = chat.model;
        summary["created_at"] = chat.created_at;
        summary["updated_at"] = chat.updated_at;
        // Counts the entries of items; a value that is not an array counts as 0 turns.
        summary["turns"] = chat.items.is_array() ? chat.items.size() : 0;
        out.push_back(std::move(summary));
    }
    return out;
}

core::Result<core::Json> cad_chat_get(std::string id, platform::AppHandle app) {
    const std::string owner = secure_store::current_user_key(app);
    auto folder = cad_chats_dir(app);
    if (!folder) return std::unexpected(folder.error());
    if (auto checked = check_cad_chat_id(id); !checked) return std::unexpected(checked.error());
    const auto text = core::read_text_file(*folder / (id + ".json"));
    if (!text) return std::unexpected(std::string("That conversation is gone."));
    const auto json = core::parse_json(*text);
    if (!json) return std::unexpected(std::string("That conversation could not be read."));
    auto chat = CadChat::from_json(*json);
    if (!chat) return std::unexpected(std::string("That conversation could not be read."));
    if (chat->user_id != owner) return std::unexpected(std::string(kForeign));
    return chat->to_json_value();
}

core::Result<void> cad_chat_delete(std::string id, platform::AppHandle app) {
    const std::string owner = secure_store::current_user_key(app);
    auto folder = cad_chats_dir(app);
    if (!folder) return std::unexpected(folder.error());
    if (auto checked = check_cad_chat_id(id); !checked) return checked;
    const fs::path file = *folder / (id + ".json");
    std::error_code error;
    // Deleting a conversation that is already gone succeeds, so a repeated call does no harm.
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present and is removed.
    if (!fs::exists(fs::symlink_status(file, error))) return {};
    if (const auto stored = read_chat(file); stored && stored->user_id != owner) {
        return std::unexpected(std::string(kForeign));
    }
    fs::remove(file, error);
    if (error) return std::unexpected("could not delete the conversation: " + error.message());
    return {};
}

}  // namespace handlers::cad_chat
