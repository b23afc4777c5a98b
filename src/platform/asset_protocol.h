// The asset protocol: maps a request path of our URI scheme to a file of the embedded web
// interface. Only files of web/ are served, and only by their canonical path.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

// Our pages live at "dozezaviv://localhost/"; their origin is the one admitted to call commands.
inline constexpr std::string_view kAssetScheme = "dozezaviv";
inline constexpr std::string_view kAssetOrigin = "dozezaviv://localhost";

// The policy every page we serve carries when no backend or cloud origin is admitted. Loopback on
// any port is reachable for the local model servers the grading screens talk to, and workers
// (the PDF renderer's) come from our own files.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self' http://127.0.0.1:* http://[::1]:*; worker-src 'self'";

// The origin of the exam backend's base URL as a policy source ("https://api.example:8443"):
// only an http or https address with a plain host (letters, digits, ".", "-", or a bracketed IPv6
// address) is admitted; anything else answers nothing, so no text can widen the policy.
std::optional<std::string> backend_origin(std::string_view url);

// kContentSecurityPolicy with the backend origin added to connect-src, img-src and media-src (our
// pages fetch exams, attachments and recordings from it) and the cloud model provider's origin
// added to connect-src (the grading screens post chat completions to it), and nothing else.
std::string content_security_policy(const std::optional<std::string>& origin,
                                    const std::optional<std::string>& cloud_origin = std::nullopt);

struct Asset {
    std::string_view path;  // the embedded file's path ("loading/index.html")
    std::string_view mime;
    std::string_view body;
};

// "/", "/index.html", "/loading", "/loading/", "/app.js?v=1" ... Percent escapes are decoded; a path
// with a ".." or "." segment, a backslash, a NUL or an empty segment is refused, as is any path
// that names no embedded file ("Not found: <path>").
core::Result<Asset> resolve_asset(std::string_view request_path);

// The one folder of the data directory whose files our pages may load, read-only: cached advert
// media, addressed as "dozezaviv://localhost/ads_cache/<name>".
inline constexpr std::string_view kDataRouteFolder = "ads_cache";

// "/ads_cache/<name>" (percent escapes decoded, query dropped) to the path of that file in
// `data_dir`/ads_cache. Only one plain name directly in the folder is served, and only a regular
// file, never a link: any other path is refused with "Not found: <path>".
core::Result<std::filesystem::path> resolve_data_file(const std::filesystem::path& data_dir,
                                                      std::string_view request_path);

// A third-party script library our pages load (the PDF renderer, the workbook writer ...), served
// read-only from its installed folder as "dozezaviv://localhost/vendor/<name>/<file>".
struct VendorLibrary {
    std::string_view name;
    std::filesystem::path folder;
};

// "/vendor/<name>/<path>" (percent escapes decoded, query dropped) to that file of the library's
// folder. The path must be canonical (no "." or ".." segment, no backslash, NUL or empty segment)
// and name a regular file; anything else, or an unknown library, is "Not found: <path>".
core::Result<std::filesystem::path> resolve_vendor_file(std::span<const VendorLibrary> libraries,
                                                        std::string_view request_path);

// The libraries the app serves: each from "vendor/<name>" beside the executable when that folder
// exists (an installed layout), else from the system package or the copy scripts/setup fetched.
std::span<const VendorLibrary> vendor_libraries();

// The MIME type for a file name, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

}  // namespace platform
