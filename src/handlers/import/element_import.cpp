// import_element: the three bundle kinds, each from its unpacked assets/ folder.
#include "handlers/import/element_import.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_projects.h"
#include "handlers/import/bundle_staging.h"
#include "platform/data_folder.h"
#include "secure_store/bundle_files.h"
#include "core/whole_file.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLocalAssetPrefix = "https://asset.localhost/";
constexpr std::string_view kImagesCopied = "Images processed successfully";

// The answer after the rows: `success` when the pictures were copied, else the copy's own text.
std::string after_image_copy(const fs::path& data_dir, const fs::path& images, std::string success) {
    core::Result<std::string> copied = secure_store::copy_template_images(data_dir, images);
    if (!copied) return copied.error();
    if (*copied != kImagesCopied) return *copied;
    return success;
}

std::string import_element_row(const fs::path& data_dir, const fs::path& assets) {
    core::Result<std::string> text = core::read_whole_file(assets / "data.json");
    if (!text) return "Failed to read data file";
    if (core::json_text_too_deep(*text)) return "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return "Error saving new element: " + conn.error();
    core::Result<db::TemplateModel> row = db::insert_element_package(conn->get(), *text);
    if (!row) return row.error();
    return after_image_copy(data_dir, assets / "images", "SUCCESS");
}

std::string import_template_row(const fs::path& data_dir, const fs::path& assets) {
    core::Result<std::string> text = core::read_whole_file(assets / "data.json");
    if (!text) return "Failed to read data file";
    core::Result<core::Json> document = core::parse_json(*text);
    if (!document) return "Failed to parse data file: " + document.error();
    point_sources_at_user_images(*document);
    const std::string data = document->dump(-1, ' ', false, core::Json::error_handler_t::replace);
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return "Failed to insert template: " + conn.error();
    core::Result<db::TemplateModel> row = db::insert_template_model_package(conn->get(), data);
    if (!row) return row.error();
    core::print_line("Template added successfully");
    return after_image_copy(data_dir, assets / "images", row->id.value_or(""));
}

std::string import_bundle_rows(const fs::path& data_dir, const fs::path& assets) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(assets, ec);
    if (ec) {
        core::print_line("Failed to read assets directory");
    } else {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
        }
    }
    for (const fs::path& folder : folders) {
        core::Result<std::string> text = core::read_whole_file(folder / "data.json");
        if (!text) {
            core::print_line("Failed to read JSON file: " + text.error());
            continue;
        }
        if (core::json_text_too_deep(*text)) return "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
        core::Result<db::PooledConnection> conn = db::get_connection();
        if (!conn) return "Error saving new element: " + conn.error();
        core::Result<std::vector<db::TemplateModel>> rows = db::insert_template_bundle_packages(conn->get(), {*text});
        if (!rows) return rows.error();
        const std::string id = rows->empty() ? std::string() : rows->front().id.value_or("");
        core::Result<std::string> copied = secure_store::copy_template_images(data_dir, folder / "images");
        if (copied && *copied == kImagesCopied) {
            core::print_line("Images processed successfully for template ID: " + id);
        } else {
            core::print_line("Failed to process images: " + (copied ? *copied : copied.error()));
        }
    }
    return "Processed .vrqb file successfully";
}

// The answer of everything after the bundle was placed in its staging folder.
std::string import_from_staging(const fs::path& data_dir, const BundleStaging& staging, const std::string& file_path,
                                const std::string& file_name) {
    core::Result<fs::path> copy = copy_bundle_into(staging.path() / "bundle", file_path, file_name);
    if (!copy) return "Failed to move file: " + copy.error();
    const fs::path decrypted = fs::path(*copy).replace_extension("dec");
    if (auto opened = decrypt_bundle(*copy, decrypted); !opened) return "Failed to decrypt file: " + opened.error();
    const fs::path extracted = staging.path() / "extracted";
    if (auto unpacked = unpack_bundle_archive(decrypted, extracted); !unpacked) {
        core::print_line("Failed to unzip file: " + unpacked.error());
        return "Failed to unzip: " + unpacked.error();
    }

    std::string extension = fs::path(file_name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const fs::path assets = extracted / "assets";
    std::string answer;
    if (extension == "glm") {
        answer = import_element_row(data_dir, assets);
    } else if (extension == "vrq") {
        answer = import_template_row(data_dir, assets);
    } else if (extension == "vrqb") {
        answer = import_bundle_rows(data_dir, assets);
    } else {
        answer = "Unsupported file type: " + core::lossy_utf8(extension);
    }

    std::error_code ec;
    if (!fs::remove(*copy, ec) || ec) core::print_line("Failed to delete encrypted file");
    if (!fs::remove(decrypted, ec) || ec) core::print_line("Failed to delete decrypted file");
    return answer;
}

}  // namespace

void point_sources_at_user_images(core::Json& document) {
    if (!document.is_object()) return;
    for (auto& [key, member] : document.items()) {
        if (!member.is_object()) continue;
        const auto src = member.find("src");
        if (src == member.end() || !src->is_string()) continue;
        const std::string& value = src->get_ref<const std::string&>();
        if (!value.starts_with(kLocalAssetPrefix)) continue;
        const std::string_view rest = std::string_view(value).substr(kLocalAssetPrefix.size());
        std::string decoded = core::percent_decode(rest).value_or(std::string(rest));
        const std::size_t slash = decoded.find_last_of("/\\");
        const std::string segment = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
        if (segment.empty() || segment == "." || segment == "..") continue;
        std::string pointed = "user/images/" + core::lossy_utf8(segment);
        member["src"] = std::move(pointed);
    }
}

std::string import_element_bundle(const fs::path& data_dir, const std::string& file_path) {
    const std::optional<std::string> file_name = bundle_file_name(file_path);
    if (!file_name) return "Invalid file path";
    core::Result<BundleStaging> staging = BundleStaging::create(data_dir, "data");
    if (!staging) return "Failed to move file: " + staging.error();
    std::string answer = import_from_staging(data_dir, *staging, file_path, *file_name);
    core::print_line("result " + answer);
    return answer;
}

std::string import_element(platform::AppHandle app, const std::string& file_path) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return data.error();
    return import_element_bundle(data->path, file_path);
}

}  // namespace handlers::import
