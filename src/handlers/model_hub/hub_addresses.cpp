// The model-hosting site's addresses (see hub_addresses.h).
#include "handlers/model_hub/hub_addresses.h"

#include "core/settings.h"
#include "core/text.h"

namespace handlers::model_hub {

namespace {

// Appends each non-empty "/"-separated segment of `text`, percent-encoded, after a single "/".
void append_segments(std::string& url, std::string_view text) {
    // "a//b c" appends "/a/b%20c". The slash is written by this code and not taken from the input,
    // which is how leading, trailing and doubled slashes disappear.
    while (!text.empty()) {
        const std::size_t slash = text.find('/');
        const std::string_view segment = text.substr(0, slash);
        if (!segment.empty()) {
            url += '/';
            url += core::percent_encode(segment);
        }
        // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and repeat
        // the last segment forever.
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
}

std::string trimmed_base(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

}  // namespace

HubSettings HubSettings::from_environment() {
    HubSettings settings;
    // Each setting passes the struct's initial value along as its default, so the defaults are
    // kept in one place, the header.
    settings.base_url = core::settings::address("DOZEZAVIV_MODEL_HUB_URL", settings.base_url);
    settings.connect_timeout = core::settings::duration("DOZEZAVIV_MODEL_HUB_CONNECT_TIMEOUT_MS", settings.connect_timeout,
                                                        std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    settings.stall_limit = core::settings::duration("DOZEZAVIV_MODEL_HUB_STALL_S", settings.stall_limit,
                                                    std::chrono::seconds(1), std::chrono::seconds(3600));
    return settings;
}

std::string hub_file_url(std::string_view base_url, std::string_view repository, std::string_view path,
                         bool download_query) {
    // Base "B/", repository "o/n" and path "a/b.json" give "B/o/n/resolve/main/a/b.json".
    std::string url = trimmed_base(base_url);
    append_segments(url, repository);
    url += "/resolve/main";
    append_segments(url, path);
    // Added after the segments, because the question mark must stay unencoded to start the query.
    if (download_query) url += "?download=true";
    return url;
}

std::string hub_listing_url(std::string_view base_url, std::string_view repository) {
    std::string url = trimmed_base(base_url) + "/api/models";
    append_segments(url, repository);
    return url + "/tree/main";
}

}  // namespace handlers::model_hub
