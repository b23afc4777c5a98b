// Saving a generated picture: decode, PNG in user/images/, image-tree entry, record.
#include "handlers/generated_images/store_generated_image.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/logging.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "db/store.h"
#include "db/tables_ai_usage.h"
#include "db/tables_assets.h"
#include "handlers/image_tree/image_codec.h"
#include "handlers/image_tree/image_tree.h"
#include "platform/data_folder.h"
#include "secure_store/account_key.h"

namespace handlers::generated_images {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlugBytes = 30;

bool keeps(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The payload of a data URL, or of any text with commas: what follows the first comma, up to the
// next one.
std::string_view base64_payload(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return text;
    std::string_view rest = text.substr(comma + 1);
    return rest.substr(0, rest.find(','));
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

core::Result<std::string> choose_file_name(const GeneratedImageSave& save) {
    if (!save.file_name.empty()) {
        if (!is_plain_file_name(save.file_name)) return core::fail("Invalid file name");
        return std::string(save.file_name);
    }
    if (save.name_prefix.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return core::fail("Invalid file name");
    }
    return std::string(save.name_prefix) + prompt_slug(save.prompt) + "-" + core::uuid_v4() + ".png";
}

}  // namespace

std::string prompt_slug(std::string_view prompt) {
    // Keep alphanumerics and white space; white space splits the words.
    std::vector<std::string> words(1);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(prompt.size());) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(prompt.data(), i, static_cast<std::int32_t>(prompt.size()), c);
        if (c < 0) continue;  // an invalid byte is neither
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!words.back().empty()) words.emplace_back();
        } else if (keeps(c)) {
            words.back().append(prompt.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    std::string joined;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        if (!joined.empty()) joined += '-';
        joined += word;
    }
    std::string slug = core::unicode_lowercase(joined);
    if (slug.size() > kSlugBytes) {
        // Cut at 30 bytes, backing off to the start of a character so the text stays valid.
        std::size_t cut = kSlugBytes;
        while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
        slug.resize(cut);
    }
    return slug.empty() ? "image" : slug;
}

core::Result<std::string> store_generated_image(platform::AppHandle app, const GeneratedImageSave& save) {
    auto bytes = core::base64_decode(base64_payload(save.base64));
    if (!bytes) return core::fail("Failed to decode base64: " + bytes.error());
    core::print_line(std::string(save.length_line) + std::to_string(bytes->size()));

    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Decoded and encoded before anything is written: the PNG bytes are ready or the save fails.
    auto png = image_tree::picture_to_png(data);
    if (!png && png.error().starts_with("Failed to load image from memory: ")) return core::fail(png.error());

    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return core::fail("Failed to get app data directory");
    const fs::path images = folder->path / db::kGeneratedImagesFolder;
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create output directory: " + ec.message());

    auto file_name = choose_file_name(save);
    if (!file_name) return core::fail(file_name.error());
    const std::string relative = std::string(db::kGeneratedImagesFolder) + *file_name;

    if (!png) return core::fail(png.error());
    if (auto written = core::write_file_atomic(images / *file_name, *png); !written) {
        return core::fail("Failed to create file: " + written.error());
    }

    const db::ImageEntry entry{core::uuid_v4(), "0", relative, *file_name, "file"};
    if (image_tree::insert_image_entry(entry) != "SUCCESS") return core::fail("Failed to create database entry");

    const std::string owner = secure_store::current_user_key(app);
    auto row = db::with_connection([&](db::Connection& conn) {
        return db::record_saved_image_file(conn, *file_name, save.prompt, owner);
    });
    if (!row) return core::fail(row.error());

    core::print_line(std::string(save.success_line) + relative);
    core::print_line("📊 Database entry: id=" + row->id.value_or("") + ", url=" + relative +
                     ", prompt=" + std::string(save.prompt));
    return relative;
}

}  // namespace handlers::generated_images
