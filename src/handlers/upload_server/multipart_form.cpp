// A small multipart/form-data reader over a body in memory (RFC 7578 on RFC 2046's framing).
#include "handlers/upload_server/multipart_form.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace handlers::upload_server {

namespace {

// Splits a multipart body into named parts and reads the boundary that separates them from the
// Content-Type. header_parameters serves both ends: multipart_boundary runs it over the
// Content-Type, read_part_headers over the Content-Disposition of a part. parse_multipart_form
// moves one position forward from delimiter to delimiter and returns what it has gathered as soon
// as a piece cannot be read. Names are copied into the result, but part data are views, so the
// body must outlive the ParsedForm.
constexpr std::size_t kMaxHeaderBlock = 16 * 1024;

std::string lower(std::string_view text) { return core::ascii_lower(text); }
std::string_view trim(std::string_view text) { return core::trim_blanks(text); }

// The parameters of a header value such as `form-data; name="file"; filename="a.png"`, as
// (lower-cased key, value) pairs; the first item (the type) is answered under the key "".
std::vector<std::pair<std::string, std::string>> header_parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    bool first = true;
    while (pos <= value.size()) {
        // Skip separators and blanks.
        while (pos < value.size() && (value[pos] == ';' || value[pos] == ' ' || value[pos] == '\t')) ++pos;
        if (pos >= value.size()) break;
        std::size_t key_end = pos;
        while (key_end < value.size() && value[key_end] != '=' && value[key_end] != ';') ++key_end;
        std::string key = lower(trim(value.substr(pos, key_end - pos)));
        if (key_end >= value.size() || value[key_end] == ';') {
            // An item without "=" is the type when it comes first, else a key with an empty value:
            // `form-data; name` gives ("", "form-data") and ("name", "").
            out.emplace_back(first ? std::string() : key, first ? key : std::string());
            first = false;
            pos = key_end;
            continue;
        }
        std::size_t cursor = key_end + 1;
        while (cursor < value.size() && (value[cursor] == ' ' || value[cursor] == '\t')) ++cursor;
        std::string parsed;
        // A quoted value runs to its closing quote, so a semicolon inside it does not split it:
        // `filename="a;b.png"` stays one value.
        if (cursor < value.size() && value[cursor] == '"') {
            ++cursor;
            while (cursor < value.size() && value[cursor] != '"') {
                // Browsers percent-encode quotes in file names and send backslashes bare, so only
                // \" and \\ are taken as escapes.
                if (value[cursor] == '\\' && cursor + 1 < value.size() &&
                    (value[cursor + 1] == '"' || value[cursor + 1] == '\\')) {
                    // Skips the escaping backslash so that the next line appends the escaped
                    // character: `a\"b` gives `a"b`, while `C:\dir` keeps its backslash.
                    ++cursor;
                }
                parsed += value[cursor++];
            }
            if (cursor < value.size()) ++cursor;  // the closing quote
            while (cursor < value.size() && value[cursor] != ';') ++cursor;
        } else {
            const std::size_t end = std::min(value.find(';', cursor), value.size());
            parsed = std::string(trim(value.substr(cursor, end - cursor)));
            cursor = end;
        }
        out.emplace_back(std::move(key), std::move(parsed));
        first = false;
        pos = cursor;
    }
    return out;
}

// RFC 5987: charset'language'percent-encoded; only UTF-8 is taken.
std::optional<std::string> extended_value(std::string_view value) {
    // For `UTF-8''na%C3%AFve.png` the quotes stand at 5 and 6, the charset is the text before the
    // first, and the text after the second is decoded. The language between them is ignored.
    const std::size_t first = value.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (lower(value.substr(0, first)) != "utf-8") return std::nullopt;
    return core::percent_decode(value.substr(second + 1));
}

// file_name keeps "no filename parameter" apart from an empty one, which `filename=""` gives.
struct PartHeaders {
    bool form_data = false;
    std::string name;
    std::optional<std::string> file_name;
};

// Headers other than Content-Disposition are skipped, yet each line must hold a colon or the whole
// block is refused. An empty block is refused too, because form_data then stays false.
std::optional<PartHeaders> read_part_headers(std::string_view block) {
    PartHeaders headers;
    bool disposition_seen = false;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view line = block.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        if (lower(trim(line.substr(0, colon))) != "content-disposition") continue;
        if (disposition_seen) return std::nullopt;  // two dispositions: which one is meant is unclear
        disposition_seen = true;
        std::optional<std::string> plain_name;
        std::optional<std::string> extended_name;
        for (auto& [key, value] : header_parameters(line.substr(colon + 1))) {
            if (key.empty()) headers.form_data = lower(value) == "form-data";
            else if (key == "name") headers.name = value;
            else if (key == "filename") plain_name = value;
            else if (key == "filename*") extended_name = extended_value(value);
        }
        // Chosen after the loop, so filename* wins wherever it stands in the line; if its value
        // could not be taken, the plain filename is used.
        headers.file_name = extended_name ? extended_name : plain_name;
    }
    if (!headers.form_data) return std::nullopt;
    return headers;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const auto parameters = header_parameters(content_type);
    if (parameters.empty() || parameters.front().first != "" || lower(parameters.front().second) != "multipart/form-data") {
        return std::nullopt;
    }
    for (const auto& [key, value] : parameters) {
        if (key != "boundary") continue;
        // An empty boundary would make the delimiter a bare "--", which ordinary data can easily
        // contain.
        if (value.empty() || value.size() > 70) return std::nullopt;
        if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

ParsedForm parse_multipart_form(std::string_view body, std::string_view boundary, std::size_t max_parts) {
    ParsedForm form;
    const std::string delimiter = "--" + std::string(boundary);
    // The CRLF before a delimiter belongs to the delimiter, so part data ends before it:
    // "hi\r\n--b" holds the data "hi".
    const std::string inner_delimiter = "\r\n" + delimiter;

    // The first delimiter opens the body or follows a preamble line.
    std::size_t pos;
    if (body.starts_with(delimiter)) {
        pos = delimiter.size();
    } else {
        const std::size_t found = body.find(inner_delimiter);
        if (found == std::string_view::npos) return form;
        pos = found + inner_delimiter.size();
    }

    while (true) {
        // After a delimiter: "--" closes the body; otherwise optional blanks, then CRLF.
        if (body.substr(pos).starts_with("--")) return form;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (!body.substr(pos).starts_with("\r\n")) return form;
        pos += 2;

        // Tested only once a delimiter line has opened another part. With max_parts 2, two parts
        // and the closing "--" leave the flag false; a third opening line sets it.
        if (form.parts.size() >= max_parts) {
            form.too_many_parts = true;
            return form;
        }

        // Headers end at the first blank line; a part may have none ("\r\n" right away).
        std::size_t headers_end;
        std::size_t data_start;
        // Without this case the search for "\r\n\r\n" would miss the lone blank line and could run
        // on into the data.
        if (body.substr(pos).starts_with("\r\n")) {
            headers_end = pos;
            data_start = pos + 2;
        } else {
            headers_end = body.find("\r\n\r\n", pos);
            // The limit counts the block without its blank line, so exactly 16384 bytes still
            // pass.
            if (headers_end == std::string_view::npos || headers_end - pos > kMaxHeaderBlock) return form;
            data_start = headers_end + 4;
        }
        auto headers = read_part_headers(body.substr(pos, headers_end - pos));
        if (!headers) return form;

        FormPart part{std::move(headers->name), std::move(headers->file_name), {}};
        const std::size_t data_end = body.find(inner_delimiter, data_start);
        if (data_end == std::string_view::npos) {
            // The cut-off part keeps its names but gets no data, so the caller can tell which file
            // was incomplete.
            form.cut_off = std::move(part);
            return form;
        }
        part.data = body.substr(data_start, data_end - data_start);
        form.parts.push_back(std::move(part));
        // Back to the state after the first delimiter: pos stands right behind the boundary, where
        // either "--" or the line end is expected.
        pos = data_end + inner_delimiter.size();
    }
}

}  // namespace handlers::upload_server
