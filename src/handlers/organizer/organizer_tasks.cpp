// The organizer's task file (see organizer_tasks.h).
#include "handlers/organizer/organizer_tasks.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/json_record.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"
#include "secure_store/account_file_key.h"
#include "secure_store/account_key.h"

namespace handlers::organizer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileKeyBytes = 16;
constexpr std::size_t kFormerKeyChars = 16;

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// The reminder id is read and written under both keys; `notificationId`, the web interface's,
// comes last so it wins when both are present.
constexpr auto json_fields(core::RecordTag<OrganizerTask>) {
    using T = OrganizerTask;
    return core::json_table("OrganizerTask", core::json_field("id", &T::id), core::json_field("title", &T::title),
                            core::json_field("description", &T::description), core::json_field("date", &T::date),
                            core::json_field("time", &T::time), core::json_field("completed", &T::completed),
                            core::json_field("reminder", &T::reminder),
                            core::json_field("notification_id", &T::notification_id),
                            core::json_field("notificationId", &T::notification_id, core::kKeepWhenAbsent));
}

core::Result<OrganizerTask> OrganizerTask::from_json(const core::Json& json) {
    return core::read_record<OrganizerTask>(json);
}

core::Json OrganizerTask::to_json() const { return core::write_record(*this); }

std::string organizer_file_name(const std::optional<std::string>& account_key) {
    if (!account_key || is_blank(*account_key)) return "organizer_tasks_default.json";
    const core::Sha256Digest digest = core::sha256(*account_key);
    std::string key;
    for (std::size_t i = 0; i < kFileKeyBytes; ++i) key += fmt::format("{:02x}", digest[i]);
    return fmt::format("organizer_tasks_{}.json", key);
}

std::string former_organizer_file_name(const std::string& account_key) {
    return fmt::format("organizer_tasks_{}.json", secure_store::account_file_key(account_key, kFormerKeyChars));
}

core::Result<std::vector<OrganizerTask>> load_tasks(const fs::path& data_dir, const std::string& file_name) {
    core::print_line(fmt::format(" Loading organizer tasks from: {}", file_name));
    const fs::path path = data_dir / "user" / file_name;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        core::print_line(" No tasks file found for this account, returning empty");
        return std::vector<OrganizerTask>{};
    }
    const core::Result<std::string> text = core::read_text_file(path);
    if (!text) return core::fail(fmt::format("Failed to read tasks: {}", text.error()));
    const core::Result<core::Json> json = core::parse_json(*text);
    if (!json) return core::fail(fmt::format("Failed to parse tasks: {}", json.error()));
    core::Result<std::vector<OrganizerTask>> tasks = core::read_json_value<std::vector<OrganizerTask>>(*json);
    if (!tasks) return core::fail(fmt::format("Failed to parse tasks: {}", tasks.error()));
    core::print_line(fmt::format("✅ Loaded {} tasks for account", tasks->size()));
    return tasks;
}

core::Result<void> save_tasks(const fs::path& data_dir, const std::string& file_name,
                              const std::vector<OrganizerTask>& tasks) {
    const fs::path folder = data_dir / "user";
    if (core::Result<void> created = core::create_private_directories(folder); !created) {
        return core::fail(fmt::format("Failed to create user directory: {}", created.error()));
    }
    core::Json list = core::Json::array();
    for (const OrganizerTask& task : tasks) list.push_back(task.to_json());
    const core::Result<void> written = core::write_private_file(folder / file_name, list.dump(2));
    if (!written) return core::fail(fmt::format("Failed to save tasks: {}", written.error()));
    core::print_line(fmt::format("✅ Saved {} tasks to: {}", tasks.size(), file_name));
    return {};
}

namespace {

core::Result<std::pair<fs::path, std::string>> locate(platform::AppHandle app) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    const core::Result<std::string> key = secure_store::get_current_account_key(app);
    std::optional<std::string> used;
    if (key && !is_blank(*key)) used = *key;
    if (!used) core::print_line("⚠️ No license key found, using default organizer tasks file");
    const std::string name = organizer_file_name(used);
    if (used) {
        // A file of an older version, named with the key's own characters, takes the current name.
        const fs::path former = *dir / "user" / former_organizer_file_name(*used);
        const fs::path current = *dir / "user" / name;
        std::error_code ignored;
        if (!core::path_present(current) && fs::is_regular_file(fs::symlink_status(former, ignored))) {
            fs::rename(former, current, ignored);
        }
    }
    return std::pair{*dir, name};
}

}  // namespace

core::Result<core::Json> get_organizer_tasks(platform::AppHandle app) {
    const auto located = locate(app);
    if (!located) return core::fail(located.error());
    const core::Result<std::vector<OrganizerTask>> tasks = load_tasks(located->first, located->second);
    if (!tasks) return core::fail(tasks.error());
    core::Json list = core::Json::array();
    for (const OrganizerTask& task : *tasks) list.push_back(task.to_json());
    return list;
}

core::Result<void> save_organizer_tasks(platform::AppHandle app, const std::vector<OrganizerTask>& tasks) {
    const auto located = locate(app);
    if (!located) return core::fail(located.error());
    return save_tasks(located->first, located->second, tasks);
}

}  // namespace handlers::organizer
