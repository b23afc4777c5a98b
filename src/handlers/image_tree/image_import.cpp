// Command bodies of image import and conversion. Encoded pictures are written through the atomic
// writer, so a failed encode or write never leaves an empty or half file over an earlier one.
#include "handlers/image_tree/image_import.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "handlers/image_tree/image_codec.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/image_tree/upload_names.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::image_tree {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "DozezaViv::image_import";
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36";
// A web picture larger than this is refused rather than held in memory.
constexpr std::size_t kMaxWebImageBytes = std::size_t{100} * 1024 * 1024;

// Reads the whole file into memory, as bytes without newline translation.
core::Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno has to be read before any other call can change it; it holds the reason the open
        // failed.
        std::error_code ec(errno, std::generic_category());
        return core::fail(ec.message());
    }
    std::ostringstream bytes;
    // For an empty file this sets the failbit of `bytes`, not of `in`, so the test below passes
    // and the result is an empty string rather than an error.
    bytes << in.rdbuf();
    if (in.bad()) return core::fail("read error");
    return bytes.str();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A caller's path to a file of the user's content in the data directory: relative ones are taken
// below it, absolute ones must already lie inside it; ".." and symlinks out of it are refused, and
// so are the app's own files (the store, keys, sessions).
core::Result<fs::path> data_file(const fs::path& data_dir, const std::string& path) {
    return db::resolve_content_path(data_dir, path);
}

}  // namespace

// Stores a picture or a PDF under a new id in user/images and returns its path relative to the
// data directory. The second parameter is unused, and no image tree entry is made here, unlike in
// save_web_image.
core::Result<std::string> import_file(const std::string& file_path, const std::string&,
                                      const platform::DataFolder& data) {
    const fs::path images = data.path / "user/images";
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create images directory: " + ec.message());

    const fs::path source(file_path);
    const std::string name = source.filename().string();
    // The dot is searched in the file name, not the whole path, so a dot in a folder name does not
    // count. "a.tar.png" gives "png"; "scan" and "scan." are refused.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size() || file_path.find('\0') != std::string::npos) {
        return core::fail("Invalid file type");
    }
    const std::string extension = name.substr(dot + 1);
    // The stored name keeps the extension's case; only `kind`, used to choose the branch, is in
    // lower case.
    const std::string stored = core::uuid_v4() + "." + extension;
    const fs::path target = images / stored;
    const std::string kind = lower(extension);
    // All four picture extensions go through the same decoding, scaling and JPEG encoding; only
    // the extension in the stored name comes from the source.
    if (kind == "jpg" || kind == "jpeg" || kind == "png" || kind == "gif") {
        auto jpeg = import_as_jpeg(source);
        // Passed on without a prefix because import_as_jpeg's messages already have one.
        if (!jpeg) return core::fail(jpeg.error());
        if (auto written = core::write_file_atomic(target, *jpeg); !written) {
            return core::fail("Failed to write processed image: " + written.error());
        }
    } else if (kind == "pdf") {
        // A PDF is copied byte for byte, without being opened or checked.
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return core::fail("Failed to copy PDF file: " + ec.message());
    } else {
        return core::fail("Unsupported file type");
    }
    return "user/images/" + stored;
}

// Searches the whole address instead of its end, so that "cat.png?w=200" still gives "png". The
// order decides when several match: "cat.webp?alt=.png" gives "png". The search is case-sensitive,
// and "cat.PNG" falls through to "jpg".
std::string web_image_extension(std::string_view url) {
    if (url.find(".png") != std::string_view::npos) return "png";
    if (url.find(".gif") != std::string_view::npos) return "gif";
    if (url.find(".webp") != std::string_view::npos) return "webp";
    return "jpg";
}

// Downloads first, then picks a name, writes the file and records it. Nothing on disk is touched
// until the whole answer has arrived with a success status, and a failure after the name is chosen
// removes the file again.
core::Result<std::string> save_web_image(platform::AppHandle app, const std::string& url) {
    net::Request request;
    request.url = url;
    request.headers.push_back({"User-Agent", std::string(kUserAgent)});
    request.timeouts.connect = std::chrono::seconds(15);
    request.timeouts.total = std::chrono::minutes(5);
    request.follow_redirects = true;
    request.max_redirects = 5;
    request.max_body_bytes = kMaxWebImageBytes;
    auto response = net::send(request);
    if (!response) return core::fail(response.error().cause);
    // An error page is not a picture: it is refused rather than stored.
    if (!response->success()) return core::fail("Failed to download image: HTTP " + net::status_text(response->status()));

    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(data.error());
    const fs::path images = data->path / "user/images";
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create directory: " + ec.message());

    // The extension comes from the address the caller gave, not from a redirect's target or the
    // content type of the answer.
    auto chosen = unique_upload_filename(images, "web_image", web_image_extension(url));
    if (!chosen) return core::fail("Failed to save file: " + chosen.error());
    const fs::path full = images / chosen->file_name;
    core::log::info(kLogTarget, "Full file path: " + full.string());
    if (auto written = core::write_file_atomic(full, response->body); !written) {
        // The outcome of the removal is ignored, so the caller gets the write error and not one
        // from the clean-up.
        fs::remove(full, ec);
        return core::fail("Failed to save file: " + written.error());
    }
    core::log::info(kLogTarget, "File saved successfully");

    const db::ImageEntry entry{core::uuid_v4(), "0", chosen->relative_path, chosen->file_name, "file"};
    core::log::info(kLogTarget, "Attempting to create database entry for: " + chosen->relative_path);
    const std::string answer = insert_image_entry(entry);
    // insert_image_entry answers with text, and anything but "SUCCESS" counts as failure. The file
    // is then removed so that no picture stays behind without an entry in the tree.
    if (answer != "SUCCESS") {
        fs::remove(full, ec);
        return core::fail("Database error: " + answer);
    }
    return chosen->relative_path;
}

// Goes by the end of the name alone, in exact case: "a.PNG" and "a.gif" both give
// "application/octet-stream". The content is not looked at.
std::string_view data_url_mime_type(std::string_view path) {
    if (path.ends_with(".avif")) return "image/avif";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".jpg") || path.ends_with(".jpeg")) return "image/jpeg";
    if (path.ends_with(".webp")) return "image/webp";
    return "application/octet-stream";
}

// Both error messages quote the path as the caller wrote it, not the resolved one. The file and
// its base64 text are in memory together, and base64 adds a third: 300 bytes become 400
// characters.
core::Result<std::string> read_image_as_data_url(const std::string& file_path, const platform::DataFolder& folder) {
    auto path = data_file(folder.path, file_path);
    const auto quoted = [&file_path] { return "\"" + file_path + "\""; };
    if (!path) return core::fail("Failed to read file " + quoted() + ": " + path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return core::fail("Failed to read file " + quoted() + ": " + bytes.error());
    return "data:" + std::string(data_url_mime_type(file_path)) + ";base64," + core::base64_encode(*bytes);
}

// Leaves the AVIF file as it is and writes a new PNG on each call; nothing here removes earlier
// ones.
core::Result<std::string> convert_avif_to_png(const std::string& image_path, const platform::DataFolder& data) {
    auto path = data_file(data.path, image_path);
    if (!path) return core::fail("Failed to read AVIF file: " + path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return core::fail("Failed to read AVIF file: " + bytes.error());
    auto png = avif_to_png(*bytes);
    // The message already carries its prefix from avif_to_png, unlike the plain causes from
    // data_file and read_whole above.
    if (!png) return core::fail(png.error());

    const fs::path folder = data.path / "user/temp/avfno";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create output directory: " + ec.message());
    // A new id in each name keeps two conversions of the same picture from overwriting each other.
    const std::string name = "before_" + core::uuid_v4() + ".png";
    if (auto written = core::write_file_atomic(folder / name, *png); !written) {
        return core::fail("Failed to save PNG: " + written.error());
    }
    core::log::info(kLogTarget, "BEFORE " + (folder / name).string());
    // Relative to the data directory, the form in which data_file takes a path from a caller.
    return "user/temp/avfno/" + name;
}

}  // namespace handlers::image_tree
