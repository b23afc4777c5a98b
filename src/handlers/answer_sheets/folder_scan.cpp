/*
 * Builds student entries for import by listing a folder, keeping the directories and files that
 * qualify, and reading a name and roll number out of each label. The scan runs in one pass: a
 * sorted listing, a file test or a second listing for a sub-folder, then the split of the label
 * into words. Only a top folder that cannot be opened fails the call; a sub-folder that cannot be
 * opened is passed over. No state is kept between calls, and the JSON form is made last from the
 * finished entries.
 */
#include "handlers/answer_sheets/folder_scan.h"

#include <algorithm>
#include <system_error>

#include "core/json_record.h"

namespace handlers::answer_sheets {

namespace fs = std::filesystem;

// The quoted keys are what callers of ase_scan_folder read, so changing one changes the reply,
// while a member can be renamed freely.
constexpr auto json_fields(core::RecordTag<FolderEntry>) {
    return core::json_table("AseFolderEntry", core::json_field("label", &FolderEntry::label),
                            core::json_field("student_name", &FolderEntry::student_name),
                            core::json_field("roll_no", &FolderEntry::roll_no),
                            core::json_field("files", &FolderEntry::files));
}

namespace {

// The readable entries of a folder, sorted by path; fails with the system's message.
core::Result<std::vector<fs::path>> sorted_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());
    std::vector<fs::path> paths;
    // A failed increment ends the walk, and the paths gathered so far are still returned; only the
    // opening above reports an error.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        paths.push_back(it->path());
    }
    // Directory iteration has no set order, so the sort makes results repeatable. It compares
    // text, not numbers: "10.png" comes before "2.png".
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool has_digit(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length of a UTF-8 white-space character at `i` (ASCII and the common Unicode spaces), or 0.
std::size_t space_at(std::string_view text, std::size_t i) {
    // The caller must pass an index inside the text. The cast matters because plain char may be
    // signed, and bytes such as 0xE2 would then compare as negative.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    const std::string_view rest = text.substr(i);
    for (std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                   "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
        if (rest.starts_with(space)) return space.size();
    }
    if (rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
        static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
        return 3;  // U+2000 to U+200A
    }
    return 0;
}

}  // namespace

bool is_sheet_source_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const std::string name = path.filename().string();
    if (name.empty() || name.front() == '.') return false;
    std::string ext = path.extension().string();
    // A name without an extension gives "" and one ending in a dot gives ".", so both are turned
    // away before the dot is erased.
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext == "pdf" || ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp" || ext == "avif";
}

StemParts split_stem(std::string_view stem) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < stem.size();) {
        const std::size_t space = space_at(stem, i);
        if (space > 0 || stem[i] == '-' || stem[i] == '_') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // is collected.
            word.clear();
            // A Unicode space takes two or three bytes and must be skipped whole, or its remaining
            // bytes would land in the next word.
            i += space > 0 ? space : 1;
            continue;
        }
        word.push_back(stem[i++]);
    }
    if (!word.empty()) words.push_back(std::move(word));
    StemParts parts;
    std::string name;
    for (const std::string& w : words) {
        if (has_digit(w)) {
            // Later words with digits are dropped from both parts: "Asha_Rao-12_2024" gives the
            // roll number "12" and the name "Asha Rao".
            if (!parts.roll_no) parts.roll_no = w;
            continue;
        }
        if (!name.empty()) name += ' ';
        name += w;
    }
    if (!name.empty()) parts.student_name = std::move(name);
    return parts;
}

core::Result<std::vector<FolderEntry>> scan_answer_sheet_folder(const fs::path& folder) {
    auto paths = sorted_entries(folder);
    if (!paths) return core::fail("Failed to read folder: " + paths.error());
    std::vector<FolderEntry> entries;
    for (const fs::path& path : *paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            auto inner = sorted_entries(path);
            std::vector<std::string> files;
            if (inner) {
                for (const fs::path& file : *inner) {
                    if (is_sheet_source_file(file)) files.push_back(file.string());
                }
            }
            // Covers an empty sub-folder, one without sources and one that could not be listed.
            if (files.empty()) continue;
            FolderEntry entry{path.filename().string(), {}, {}, std::move(files)};
            StemParts parts = split_stem(entry.label);
            entry.student_name = std::move(parts.student_name);
            entry.roll_no = std::move(parts.roll_no);
            entries.push_back(std::move(entry));
        } else if (is_sheet_source_file(path)) {
            // A file's label loses its extension, while a sub-folder keeps its full name, since a
            // dot there is part of the name.
            FolderEntry entry{path.stem().string(), {}, {}, {path.string()}};
            StemParts parts = split_stem(entry.label);
            entry.student_name = std::move(parts.student_name);
            entry.roll_no = std::move(parts.roll_no);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

core::Result<core::Json> ase_scan_folder(const std::string& path) {
    auto entries = scan_answer_sheet_folder(path);
    if (!entries) return core::fail(entries.error());
    core::Json out = core::Json::array();
    for (const FolderEntry& entry : *entries) out.push_back(core::write_record(entry));
    return out;
}

}  // namespace handlers::answer_sheets
