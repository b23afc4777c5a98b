// The small pieces every image generation shares: source images as data URLs or bare base64, the
// download of a result image that a provider answered by address, the progress event, and the rule
// that decides whether an address a provider answered may be sent the key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/gateway/image_settings.h"
#include "platform/shell.h"

namespace handlers::gateway {

inline constexpr std::string_view kImageProgressEvent = "image://progress";
inline constexpr std::string_view kOutsideHosts = "The provider returned an address outside its own hosts.";

struct SourceImage {
    std::string media_type;
    std::string data;  // whatever follows the first comma; neither checked nor decoded
};

// "data:<type>[;params],<data>" gives the type (up to its first ";") and the data; any other text,
// "data:" without a comma included, is bare base64 of a PNG: ("image/png", the whole text).
SourceImage split_source_image(std::string_view text);

// A text beginning "data:" unchanged; any other as "data:image/png;base64," + text.
std::string to_data_url(std::string_view text);

struct DownloadedImage {
    std::string media_type;  // the reply's content type whole, "image/png" when absent or not visible ASCII
    std::string base64;
};

// One GET of `url` without any credential, within the generation limits of `settings`, the body
// read up to `image_max_bytes`. Errors: "Could not download the image: <cause>" (not delivered,
// no reply, time-outs), map_image_provider_error of a reply outside 200 to 299, "Could not read the
// image: <cause>" (the body failed or is larger than the limit).
core::Result<DownloadedImage> download_image_as_base64(std::string_view url, const ImageSettings& settings);

// {"request_id", "message"} as "image://progress" to every window; a failure to deliver is ignored.
void emit_image_progress(platform::AppHandle app, std::string_view request_id, std::string_view message);

// Whether an address a provider answered (a status, result or polling address) may be sent the
// provider's key: its scheme is https, or http to one of `http_hosts`, and its host is one of
// `hosts` or a name under one (label by label: "api.eu.bfl.ai" is under "bfl.ai", "evilbfl.ai" is
// not). Anything unreadable is refused.
bool provider_address_allowed(std::string_view url, const std::vector<std::string>& hosts,
                              const std::vector<std::string>& http_hosts);

}  // namespace handlers::gateway
