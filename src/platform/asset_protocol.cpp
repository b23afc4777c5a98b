/*
 * Turns request paths into embedded files or files on disk, and builds the content policy text
 * that pages carry. The three resolvers cut the query, decode percent escapes once and test the
 * decoded path with is_canonical before any lookup, so a later step never sees a ".." segment.
 * They answer "Not found" with the request path as it came, whatever the reason for the refusal.
 * backend_origin reduces an address to a checked origin through parse_origin and to_string, and
 * content_security_policy pastes the origins it is given in as they are.
 */
#include "platform/asset_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "platform/bridge_admission.h"
#include "platform/embedded_files.h"

namespace platform {
namespace {

// Keys are lower case and start with the dot, since mime_type_for compares them whole with a
// lower-cased extension. A new row also needs the array size raised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".ogg", "video/ogg"},
    {".bin", "application/octet-stream"},
}};

// True when every "/"-separated segment is a plain name.
bool is_canonical(std::string_view path) {
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    // The bound is <= so that the empty segment after a final "/" is seen: for "a/" the second
    // round starts at 2, equal to the size, and refuses. An empty path is refused the same way in
    // the first round.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// A request's path without its query, leading "/" and percent escapes, when it is canonical.
std::optional<std::string> canonical_request_path(std::string_view request_path) {
    // The query is cut before decoding, so an escaped "%3F" stays part of the name.
    auto raw = request_path.substr(0, request_path.find_first_of("?#"));
    if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    // Decoding comes before the check, otherwise "%2e%2e" would pass as a plain name.
    auto decoded = core::percent_decode(raw);
    if (!decoded || !is_canonical(*decoded)) return std::nullopt;
    return std::move(*decoded);
}

const EmbeddedFile* find_file(std::string_view path) {
    const auto files = web_files();
    const auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The dot is looked for after the last "/" only, so "v1.2/readme" has no extension, while
    // "img/LOGO.PNG" gives ".png" once lowered.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, mime] : kMimeTypes) {
        if (known == ext) return mime;
    }
    return "application/octet-stream";
}

std::optional<std::string> backend_origin(std::string_view url) {
    const std::optional<Origin> origin = parse_origin(url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
    const std::string& host = origin->host;
    // parse_origin does not limit the characters of a host, so "a;b" gets this far, and a ";" in
    // the policy text would begin a new directive.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                           std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) {
                               return std::isxdigit(c) != 0 || c == ':' || c == '.';
                           });
    const bool plain = std::ranges::all_of(host, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-';
    });
    if (!bracketed && !plain) return std::nullopt;
    return to_string(*origin);
}

std::string content_security_policy(const std::optional<std::string>& origin,
                                    const std::optional<std::string>& cloud_origin) {
    if (!origin && !cloud_origin) return std::string(kContentSecurityPolicy);
    // Each origin brings its own leading space, so an absent one leaves the source lists
    // unchanged.
    const std::string backend = origin ? " " + *origin : std::string();
    const std::string cloud = cloud_origin ? " " + *cloud_origin : std::string();
    // This repeats the text of kContentSecurityPolicy with the origins spliced in, so a change to
    // one has to be made in the other.
    std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:" + backend +
                         "; connect-src 'self'" + backend + cloud + " http://127.0.0.1:* http://[::1]:*; worker-src 'self'";
    if (origin) policy += "; media-src 'self'" + backend;
    return policy;
}

core::Result<Asset> resolve_asset(std::string_view request_path) {
    const auto not_found = [&] { return core::fail("Not found: " + std::string(request_path)); };
    auto raw = request_path.substr(0, request_path.find_first_of("?#"));
    if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    auto decoded = core::percent_decode(raw);
    if (!decoded) return not_found();
    std::string path = std::move(*decoded);
    // One final "/" is forgiven, which canonical_request_path would refuse: "/loading/" becomes
    // "loading", then "loading/index.html" below. "/loading//" keeps an empty segment and is
    // refused.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";
    if (!is_canonical(path)) return not_found();

    const EmbeddedFile* file = find_file(path);
    if (file == nullptr) file = find_file(path + "/index.html");  // "/loading" is a folder's page
    if (file == nullptr) return not_found();
    // The type is taken from the file found, not from the request, so "/loading" is still served
    // as HTML.
    return Asset{file->path, mime_type_for(file->path), file->body};
}

core::Result<std::filesystem::path> resolve_data_file(const std::filesystem::path& data_dir,
                                                      std::string_view request_path) {
    const auto not_found = [&] { return core::fail("Not found: " + std::string(request_path)); };
    const std::optional<std::string> decoded = canonical_request_path(request_path);
    if (!decoded) return not_found();
    const std::string& path = *decoded;
    const std::string prefix = std::string(kDataRouteFolder) + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return not_found();
    const std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos) return not_found();
    const std::filesystem::path file = data_dir / kDataRouteFolder / name;
    std::error_code error;
    // symlink_status does not follow a link in the last part of the path, so a link is not
    // reported as regular. A missing file or a failed query fails the same test without throwing.
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular) return not_found();
    // The folder itself must not be a link out of the data directory either.
    if (std::filesystem::symlink_status(data_dir / kDataRouteFolder, error).type() !=
        std::filesystem::file_type::directory) {
        return not_found();
    }
    return file;
}

core::Result<std::filesystem::path> resolve_vendor_file(std::span<const VendorLibrary> libraries,
                                                        std::string_view request_path) {
    const auto not_found = [&] { return core::fail("Not found: " + std::string(request_path)); };
    const std::optional<std::string> decoded = canonical_request_path(request_path);
    if (!decoded) return not_found();
    constexpr std::string_view kPrefix = "vendor/";
    const std::string_view path = *decoded;
    if (!path.starts_with(kPrefix)) return not_found();
    const std::string_view rest = path.substr(kPrefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return not_found();
    const auto library = std::ranges::find(libraries, rest.substr(0, slash), &VendorLibrary::name);
    if (library == libraries.end()) return not_found();
    // For "vendor/pdf/build/a.js" the library is "pdf" and the rest "build/a.js". The rest cannot
    // begin with "/", because is_canonical refused empty segments; an absolute right side would
    // replace the library's folder here.
    const std::filesystem::path file = library->folder / std::filesystem::path(std::string(rest.substr(slash + 1)));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return not_found();
    return file;
}

}  // namespace platform
