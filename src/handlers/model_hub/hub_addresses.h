// The addresses of the model-hosting site: a file of a repository's main branch and the listing of
// its top level. The base address is one setting; every part is joined with single slashes and
// each path segment is percent-encoded on its own, so a name cannot add a segment or a query.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace handlers::model_hub {

struct HubSettings {
    // DOZEZAVIV_MODEL_HUB_URL, trailing "/" trimmed.
    std::string base_url = "https://huggingface.co";
    // DOZEZAVIV_MODEL_HUB_CONNECT_TIMEOUT_MS, DOZEZAVIV_MODEL_HUB_STALL_S: a repository download
    // gives up on a site it cannot reach, or one that sends nothing for this long.
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_limit{60};

    static HubSettings from_environment();
};

// base + "/" + repository + "/resolve/main/" + path, with "?download=true" when asked.
// Repository ("owner/name") and path are split on "/"; empty segments are dropped.
std::string hub_file_url(std::string_view base_url, std::string_view repository, std::string_view path,
                         bool download_query = false);

// base + "/api/models/" + repository + "/tree/main".
std::string hub_listing_url(std::string_view base_url, std::string_view repository);

}  // namespace handlers::model_hub
