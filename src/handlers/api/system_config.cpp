// The system configuration and grids fetches, and the user data file.
#include "handlers/api/system_config.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/api/backend_client.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "secure_store/account_key.h"
#include "secure_store/session_records.h"

namespace handlers::api {
namespace {

namespace fs = std::filesystem;

// The whole file as text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text_file(const fs::path& path) {
    core::Result<std::string> text = core::read_whole_file(path);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// GET <backend><route> with the system row's key; the answer's JSON compact, or "" with the
// decoding error in `decode_error` when it is not JSON.
core::Result<std::string> fetch_backend_json(platform::AppHandle app, std::string_view route,
                                             std::string_view failure_prefix, std::string* decode_error) {
    BackendRequest request;
    request.path = std::string(route);
    request.account_key = secure_store::get_system_account_key(app);
    const net::HttpResult<net::Response> response = BackendClient().send(request);
    if (!response) return core::fail(std::string(failure_prefix) + response.error().cause);
    const core::Result<core::Json> json = core::parse_json(net::body_text(*response));
    if (!json) {
        if (decode_error != nullptr) *decode_error = json.error();
        return std::string();
    }
    return json->dump();
}

// The user data file: every key written, an absent optional as null.
struct UserData {
    std::string email;
    std::string fullname;
    std::optional<std::string> dob;
    std::optional<std::string> country;
    std::optional<std::string> phone;
    std::string created_at;
};

constexpr auto json_fields(core::RecordTag<UserData>) {
    return core::json_table(
        "UserData", core::json_field("email", &UserData::email), core::json_field("fullname", &UserData::fullname),
        core::json_field("dob", &UserData::dob), core::json_field("country", &UserData::country),
        core::json_field("phone", &UserData::phone), core::json_field("created_at", &UserData::created_at));
}

}  // namespace

core::Result<std::string> get_system_config_api(platform::AppHandle app) {
    if (const core::Result<fs::path> dir = app.data_dir()) {
        if (std::optional<std::string> text = read_text_file(*dir / kSystemConfigFile)) return std::move(*text);
    }
    return fetch_backend_json(app, "/system", "Failed to fetch system config: ", nullptr);
}

core::Result<std::string> get_user_grids(platform::AppHandle app) {
    std::string decode_error;
    core::Result<std::string> grids = fetch_backend_json(app, "/grids/aggregated", "Failed to fetch user grids: ",
                                                         &decode_error);
    if (grids && grids->empty() && !decode_error.empty()) core::print_line("error: " + decode_error);
    return grids;
}

core::Result<std::string> save_user_data(platform::AppHandle app, const std::string& email,
                                         const std::string& fullname, const std::optional<std::string>& dob,
                                         const std::optional<std::string>& country,
                                         const std::optional<std::string>& phone) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    const UserData data{email, fullname, dob, country, phone,
                        secure_store::rfc3339_utc(std::chrono::system_clock::now())};
    const fs::path path = *dir / kUserConfigFile;
    if (core::Result<void> written = core::write_file_atomic(path, core::write_record(data).dump(2)); !written) {
        return core::fail("Failed to save user config: " + written.error());
    }
    return std::string("Success");
}

core::Result<core::Json> get_user_data(platform::AppHandle app) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    const fs::path path = *dir / kUserConfigFile;
    std::error_code ec;
    if (!fs::exists(path, ec)) return core::Json(nullptr);
    const core::Result<std::string> read = core::read_whole_file(path);
    if (!read) return core::fail("Failed to read user config: " + read.error());
    const std::string& text = *read;
    if (!core::is_valid_utf8(text)) return core::fail("Failed to read user config: stream did not contain valid UTF-8");
    const core::Result<UserData> data = core::parse_record<UserData>(text);
    if (!data) return core::fail("Failed to parse user config: " + data.error());
    return core::write_record(*data);
}

}  // namespace handlers::api
