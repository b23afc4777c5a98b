// The system configuration and grids fetches, and the user data file.
#include "handlers/api/system_config.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_args.h"
#include "core/logging.h"
#include "core/text.h"
#include "handlers/api/backend_client.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "secure_store/account_key.h"
#include "core/whole_file.h"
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

struct UserData {
    std::string email;
    std::string fullname;
    std::optional<std::string> dob;
    std::optional<std::string> country;
    std::optional<std::string> phone;
    std::string created_at;

    static core::Result<UserData> from_json(const core::Json& json) {
        core::RecordReader reader(json, "UserData");
        UserData out;
        reader.field("email", out.email)
            .field("fullname", out.fullname)
            .field("dob", out.dob)
            .field("country", out.country)
            .field("phone", out.phone)
            .field("created_at", out.created_at);
        return reader.finish(std::move(out));
    }

    core::Json to_json() const {
        const auto text_or_null = [](const std::optional<std::string>& value) {
            return value ? core::Json(*value) : core::Json(nullptr);
        };
        core::Json out = core::Json::object();
        out["email"] = email;
        out["fullname"] = fullname;
        out["dob"] = text_or_null(dob);
        out["country"] = text_or_null(country);
        out["phone"] = text_or_null(phone);
        out["created_at"] = created_at;
        return out;
    }
};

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
    if (core::Result<void> written = core::write_file_atomic(path, data.to_json().dump(2)); !written) {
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
    const core::Result<core::Json> json = core::parse_json_strict(text);
    if (!json) return core::fail("Failed to parse user config: " + json.error());
    const core::Result<UserData> data = UserData::from_json(*json);
    if (!data) return core::fail("Failed to parse user config: " + data.error());
    return data->to_json();
}

}  // namespace handlers::api
