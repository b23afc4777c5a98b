/*
 * Gets plain text out of a document, choosing the reader by the leading bytes and not by the
 * extension: ZIP packages, PDF, RTF, or else plain UTF-8. The extension matters only inside a ZIP,
 * where it picks the parts to read. XML and RTF are scanned once from front to back without a full
 * parser, with paragraph and cell marks turned into line breaks and tabs. Whatever a reader
 * returns is normalised at the end of document_text, and a text that is empty after that becomes
 * an error.
 */
#include "handlers/answer_sheets/document_text.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text.h"
#include "core/whole_file.h"
#include "core/zip_handles.h"
#include "db/tables_ase_keys.h"
#include "handlers/answer_sheets/ase_settings.h"
#include "handlers/codecs/codec_loader.h"

namespace handlers::answer_sheets {

namespace {

constexpr std::string_view kOldOffice =
    "Old Office files (.doc, .xls, .ppt) cannot be read. Save it as .docx or PDF and add it again.";
constexpr std::string_view kNotADocument = "This file could not be opened as a document.";
constexpr std::string_view kNoReadableText = "This file has no readable text. Use a text, Word, PDF or image file.";
constexpr std::string_view kNoText = "No text was found in this file.";

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Searches the original text and builds a new one, so a replacement is not scanned again. `from`
// must not be empty, or the search would never move forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    out.append(text, at);
    text = std::move(out);
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The characters RTF produces go through here: nothing inside a skipped group, and the fallback
// characters after a \u escape are swallowed.
void push_rtf_char(std::string& out, bool skipped, int& pending, char32_t c) {
    if (skipped) return;
    if (pending > 0) {
        --pending;
        return;
    }
    append_utf8(out, c);
}

// Covers the punctuation where Windows-1252 differs from Latin-1. Other bytes keep their number as
// the code point, which for ASCII and 0xA0 to 0xFF is the same character.
char32_t cp1252(unsigned char byte) {
    switch (byte) {
        case 0x80: return U'\u20AC';
        case 0x85: return U'\u2026';
        case 0x91: return U'\u2018';
        case 0x92: return U'\u2019';
        case 0x93: return U'\u201C';
        case 0x94: return U'\u201D';
        case 0x95: return U'\u2022';
        case 0x96: return U'\u2013';
        case 0x97: return U'\u2014';
        case 0x99: return U'\u2122';
        default: return byte;
    }
}

// Returns -1 for anything but a hex digit, since 0 is a valid value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "Report.DOCX" gives "docx"; a name without an extension gives the empty text. Only ASCII letters
// are lowered, whatever the locale.
std::string lower_extension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

// The text of the office document's parts that its extension names.
core::Result<std::string> office_text(std::string_view bytes, std::string_view extension, std::uint64_t part_max_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so `bytes` must outlive
    // the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return core::fail(std::string(kNotADocument));
    }
    core::ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds. After a failure it is still
        // ours to free; after a success, freeing it here would release it twice.
        zip_source_free(source);
        return core::fail(std::string(kNotADocument));
    }
    std::vector<std::pair<std::string, zip_uint64_t>> parts;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (raw == nullptr) continue;
        const std::string_view name = raw;
        bool wanted = false;
        if (extension == "pptx") {
            wanted = name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
        } else if (extension == "xlsx") {
            wanted = name == "xl/sharedStrings.xml";
        } else if (extension == "odt" || extension == "ods" || extension == "odp") {
            wanted = name == "content.xml";
        } else {
            // Covers docx and every extension not named above, so a Word or OpenDocument text file
            // with an unusual name is still found by its main part.
            wanted = name == "word/document.xml" || name == "content.xml";
        }
        if (wanted) parts.emplace_back(std::string(name), static_cast<zip_uint64_t>(i));
    }
    // Shorter names go first, then alphabetical order, which puts numbered slides in sequence:
    // "ppt/slides/slide2.xml" (21 characters) comes before "ppt/slides/slide10.xml" (22), where a
    // purely alphabetical sort would reverse them.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::string text;
    bool first = true;
    for (const auto& [name, index] : parts) {
        core::ZipEntry entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) return core::fail("Failed to read the document: " + std::string(zip_strerror(archive.get())));
        std::string content;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
            if (n < 0) return core::fail("Failed to read the document: " + std::string(zip_file_strerror(entry.get())));
            if (n == 0) break;
            // Counts the bytes really inflated and tests before appending, so `content` never
            // grows past the limit. A part of exactly part_max_bytes passes. The limit holds for
            // each part, not for their sum.
            if (content.size() + static_cast<std::uint64_t>(n) > part_max_bytes) {
                return core::fail("Failed to read the document: part too large");
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
        // A part that is not valid UTF-8 is left out without an error. If no part remains, the
        // text is empty and document_text reports that.
        if (!core::is_valid_utf8(content)) continue;
        // The flag, rather than a test for empty text, keeps the blank line between parts even
        // when the first one gave no text.
        if (!first) text += "\n\n";
        first = false;
        text += xml_part_text(content);
    }
    return text;
}

}  // namespace

// Gives the UTF-8 form of one byte: 0xE9 becomes C3 A9.
std::string cp1252_char(unsigned char byte) {
    std::string out;
    append_utf8(out, cp1252(byte));
    return out;
}

// Copies what stands between tags and drops the tags, except those that mean a break or a tab.
// "<w:p><w:t>A</w:t><w:tab/><w:t>B &amp; C</w:t></w:p>" gives "A", a tab, "B & C" and a line
// break.
std::string xml_part_text(std::string_view xml) {
    std::string out;
    std::size_t at = 0;
    while (at < xml.size()) {
        const std::size_t open = xml.find('<', at);
        // What follows the last tag is not copied; in well-formed XML that is at most white space.
        if (open == std::string_view::npos) break;
        out.append(xml.substr(at, open - at));
        const std::size_t close = xml.find('>', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view tag = xml.substr(open + 1, close - open - 1);
        // Noted before the slash is stripped, because paragraphs, rows and cells count only at
        // their end. Otherwise each paragraph would give two breaks.
        const bool closing = tag.starts_with('/');
        while (tag.starts_with('/')) tag.remove_prefix(1);
        // Cuts off attributes and the slash of a self-closing tag, so "w:tab/" is matched as
        // "w:tab". With none of these characters, the whole tag is the name.
        const std::size_t end = tag.find_first_of("/ \t\r\n");
        const std::string_view name = tag.substr(0, end);
        if (closing && is_one_of(name, {"w:p", "a:p", "text:p", "text:h", "si", "row", "table:table-row"})) {
            out.push_back('\n');
        } else if (is_one_of(name, {"w:br", "a:br", "text:line-break", "w:cr"})) {
            out.push_back('\n');
        } else if (is_one_of(name, {"w:tab", "text:tab"})) {
            out.push_back('\t');
        } else if (closing && is_one_of(name, {"w:tc", "table:table-cell", "c"})) {
            out.push_back('\t');
        }
        at = close + 1;
    }
    // Entities are decoded only after the tags are gone, so an escaped "<" in the text cannot be
    // taken for the start of a tag.
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&apos;", "'");
    replace_all(out, "&#10;", "\n");
    replace_all(out, "&#9;", "\t");
    // Must stay last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand earlier
    // would turn it into "<".
    replace_all(out, "&amp;", "&");
    return out;
}

// Walks the RTF once. The skip flag and the fallback count belong to the current group, are saved
// at "{" and restored at "}", while `pending` runs on across groups.
std::string rtf_text(std::string_view rtf) {
    struct Group {
        bool skipped = false;
        int uc = 1;
    };
    std::string out;
    std::vector<Group> stack;
    Group current;
    int pending = 0;
    const std::size_t size = rtf.size();
    std::size_t i = 0;
    const auto push = [&](char32_t c) { push_rtf_char(out, current.skipped, pending, c); };
    while (i < size) {
        const char c = rtf[i];
        if (c == '{') {
            // The inner group starts as a copy of the outer one, so groups nested in a skipped one
            // are skipped too.
            stack.push_back(current);
            ++i;
        } else if (c == '}') {
            // A surplus "}" is ignored and leaves the current state as it is.
            if (!stack.empty()) {
                current = stack.back();
                stack.pop_back();
            }
            ++i;
        } else if (c == '\r' || c == '\n') {
            // Bare line breaks only wrap the RTF source; breaks in the text come from control
            // words or an escaped newline.
            ++i;
        } else if (c != '\\') {
            push(cp1252(static_cast<unsigned char>(c)));
            ++i;
        } else if (i + 1 >= size) {
            ++i;
        } else if (!is_letter(rtf[i + 1])) {
            const char next = rtf[i + 1];
            if (next == '\n' || next == '\r') {
                push(U'\n');
                i += 2;
            } else if (next == '\'') {
                // Two hex digits make one byte: \'e9 is 14 * 16 + 9 = 233, "é". Bad or missing
                // digits give no character, yet all four positions are passed over; the loop
                // condition copes with an index beyond the end.
                const int high = i + 2 < size ? hex_value(rtf[i + 2]) : -1;
                const int low = i + 3 < size ? hex_value(rtf[i + 3]) : -1;
                if (high >= 0 && low >= 0) push(cp1252(static_cast<unsigned char>(high * 16 + low)));
                i += 4;
            } else if (next == '*') {
                // \* marks a group that readers may ignore if they do not know it. All such groups
                // are skipped here.
                current.skipped = true;
                i += 2;
            } else if (next == '\\' || next == '{' || next == '}') {
                push(static_cast<char32_t>(next));
                i += 2;
            } else if (next == '~') {
                push(U' ');
                i += 2;
            } else {
                i += 2;
            }
        } else {
            std::size_t j = i + 1;
            while (j < size && is_letter(rtf[j])) ++j;
            const std::string_view word = rtf.substr(i + 1, j - i - 1);
            std::optional<long long> param;
            std::size_t k = j;
            bool negative = false;
            if (k < size && rtf[k] == '-') {
                negative = true;
                ++k;
            }
            std::size_t digits = k;
            long long value = 0;
            while (digits < size && rtf[digits] >= '0' && rtf[digits] <= '9') {
                // Stops growing at 100'000'000 or more, so the value stays below a thousand
                // million and cannot overflow, even when cast to int. The remaining digits are
                // still consumed.
                if (value < 100'000'000) value = value * 10 + (rtf[digits] - '0');
                ++digits;
            }
            // A minus sign without digits is not part of the control word: `j` stays in front of
            // it and the sign is read as text.
            if (digits > k) {
                param = negative ? -value : value;
                j = digits;
            }
            // One space after a control word only ends it; a second one is text.
            if (j < size && rtf[j] == ' ') ++j;
            i = j;
            if (is_one_of(word, {"par", "line", "sect", "page", "row"})) {
                push(U'\n');
            } else if (word == "tab" || word == "cell") {
                push(U'\t');
            } else if (word == "emdash") {
                push(U'\u2014');
            } else if (word == "endash") {
                push(U'\u2013');
            } else if (word == "bullet") {
                push(U'\u2022');
            } else if (word == "lquote") {
                push(U'\u2018');
            } else if (word == "rquote") {
                push(U'\u2019');
            } else if (word == "ldblquote") {
                push(U'\u201C');
            } else if (word == "rdblquote") {
                push(U'\u201D');
            } else if (word == "uc") {
                // A missing number means 1, and a negative one is raised to 0.
                current.uc = param ? static_cast<int>(std::max<long long>(*param, 0)) : 1;
            } else if (word == "u") {
                if (!current.skipped) {
                    long long code = param.value_or(0);
                    // RTF writes the number as signed 16 bits, so larger code points arrive
                    // negative: -3913 + 65536 = 61623, which is U+F0B7.
                    if (code < 0) code += 65536;
                    // Surrogates and out-of-range values have no UTF-8 form of their own and
                    // become "?".
                    const bool bad = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code < 0;
                    append_utf8(out, bad ? U'?' : static_cast<char32_t>(code));
                    pending = current.uc;
                }
            } else if (is_one_of(word, {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl",
                                        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "object",
                                        "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
                                        "listoverridetable"})) {
                // These groups hold tables, pictures, headers and other data outside the body
                // text. The flag lasts until the closing brace restores the outer group.
                current.skipped = true;
            }
        }
    }
    return out;
}

// `file` and `bytes` must be the same document: the bytes decide the format, but the PDF branch
// reads from the path again.
core::Result<std::string> document_text(const std::filesystem::path& file, std::string_view bytes,
                                        std::uint64_t part_max_bytes) {
    using namespace std::string_view_literals;
    std::string text;
    if (bytes.starts_with("PK")) {
        auto office = office_text(bytes, lower_extension(file), part_max_bytes);
        if (!office) return core::fail(office.error());
        text = std::move(*office);
    } else if (bytes.starts_with("%PDF")) {
        // A PDF that cannot be loaded or read gives no text.
        if (auto table = handlers::codecs::codec_table()) {
            if (auto plain = (*table)->pdf_plain_text(file)) text = std::move(*plain);
        }
    } else if (bytes.starts_with("\xD0\xCF\x11\xE0"sv)) {
        return core::fail(std::string(kOldOffice));
    } else if (bytes.starts_with("{\\rtf")) {
        text = rtf_text(bytes);
    } else {
        // A null byte is valid UTF-8, so it needs its own test to turn away binary data that
        // happens to pass the first one.
        if (!core::is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) {
            return core::fail(std::string(kNoReadableText));
        }
        text.assign(bytes);
    }
    std::string cleaned = db::normalize_answer_key_text(text);
    if (cleaned.empty()) return core::fail(std::string(kNoText));
    return cleaned;
}

core::Result<std::string> ase_extract_document_text(const std::string& source_path) {
    auto bytes = core::read_whole_file(source_path);
    if (!bytes) return core::fail("Failed to read file: " + bytes.error());
    // The path is passed on next to the bytes for its extension and for the PDF reader.
    return document_text(source_path, *bytes, AseSettings::from_environment().document_part_max_bytes);
}

}  // namespace handlers::answer_sheets
