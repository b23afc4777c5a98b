// The multipart/form-data encoder (RFC 7578), with the name escaping of the HTML standard.
#include "net/multipart_form.h"

#include <algorithm>
#include <cctype>

#include "core/crypto.h"

namespace net {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Blanks, slashes, quotes and semicolons all fail, and so does an empty text.
bool is_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// "type/subtype" followed by any "; name=value" parameters, on one line.
bool is_media_type(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set. encode_form writes the type
    // unescaped, so a CR or LF let through here would start a new header line.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    // For "text/plain ; charset=utf-8" the slash is at 4 and the semicolon at 11, so the subtype
    // is cut as "plain " and then trimmed. With the semicolon before the slash, as in "a;b/c", the
    // length below wraps to a huge number and takes the rest of the text; the type "a;b" then
    // fails as a token.
    const auto end = text.find(';');
    std::string_view subtype =
        text.substr(slash + 1, end == std::string_view::npos ? std::string_view::npos : end - slash - 1);
    while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\t')) subtype.remove_suffix(1);
    return is_token(text.substr(0, slash)) && is_token(subtype);
}

// Turns a"b into a%22b; bytes other than the three handled here pass unchanged, UTF-8 included.
std::string escape_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string random_boundary() {
    std::string out = "----DozezaVivFormBoundary";
    // Each byte gives two digits, high half first (0xa7 becomes "a7"), so 16 bytes add 32
    // characters.
    for (const std::uint8_t b : core::random_bytes(16)) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0x0f]);
    }
    return out;
}

// Searches for the boundary without its leading dashes, which also rules out the delimiter lines
// built from it.
bool occurs_in_parts(const std::string& boundary, const std::vector<FormPart>& parts) {
    return std::ranges::any_of(parts,
                               [&](const FormPart& part) { return part.data.find(boundary) != std::string::npos; });
}

}  // namespace

FormPart form_text(std::string name, std::string value) { return FormPart{std::move(name), std::move(value)}; }

FormPart form_file(std::string name, std::string bytes, std::string file_name, std::string content_type) {
    return FormPart{std::move(name), std::move(bytes), std::move(file_name), std::move(content_type)};
}

core::Result<FormBody> encode_form(const std::vector<FormPart>& parts) {
    // Every type is checked before anything is encoded, so a failure never leaves a partial form.
    for (const FormPart& part : parts) {
        if (part.content_type && !is_media_type(*part.content_type)) {
            return core::fail("Invalid media type: " + *part.content_type);
        }
    }
    std::string boundary = random_boundary();
    while (occurs_in_parts(boundary, parts)) boundary = random_boundary();

    std::string body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + escape_name(part.name) + "\"";
        if (part.file_name) body += "; filename=\"" + escape_name(*part.file_name) + "\"";
        body += "\r\n";
        if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
        // The empty line ends the part's headers and is needed even when there is no Content-Type.
        body += "\r\n";
        body += part.data;
        // This line break belongs to the delimiter that follows, not to the data, so data that
        // ends in CRLF keeps its own.
        body += "\r\n";
    }
    // The trailing dashes mark the end of the form; without parts, this line is the whole body.
    body += "--" + boundary + "--\r\n";
    // The boundary holds only letters, digits and hyphens, so it can stand here without quotes.
    return FormBody{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

void attach_form(Request& request, FormBody form) {
    // Any earlier Content-Type goes first, whatever its letter case, because a second one would
    // leave the receiver unsure which boundary applies. The request's method is not touched.
    std::erase_if(request.headers, [](const Header& h) {
        return h.name.size() == 12 &&
               std::ranges::equal(h.name, std::string_view("content-type"),
                                  [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
    });
    request.headers.push_back({"Content-Type", std::move(form.content_type)});
    request.body = std::move(form.body);
}

}  // namespace net
