// Where the gateway's image providers live and how long the requests that only ask about a key may
// take: the interface root of each of the five image providers, the site that publishes fal's
// model catalogue, the connect and total limits of key tests and model lists, and the largest model
// list read. Every one is a setting (an environment variable, core/settings.h) read afresh by each
// call of from_environment(), so a test or an installation can point the providers elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::gateway {

inline constexpr std::string_view kImageOpenAiUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL";
inline constexpr std::string_view kImageGoogleUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL";
inline constexpr std::string_view kImageOpenRouterUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL";
inline constexpr std::string_view kImageFalUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_FAL_URL";
inline constexpr std::string_view kImageFalCatalogueUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_FAL_CATALOGUE_URL";
inline constexpr std::string_view kImageBflUrlVariable = "DOZEZAVIV_GATEWAY_IMAGE_BFL_URL";
inline constexpr std::string_view kImageConnectTimeoutVariable = "DOZEZAVIV_GATEWAY_IMAGE_CONNECT_TIMEOUT_MS";
inline constexpr std::string_view kImageListTimeoutVariable = "DOZEZAVIV_GATEWAY_IMAGE_LIST_TIMEOUT_MS";
inline constexpr std::string_view kImageListMaxVariable = "DOZEZAVIV_GATEWAY_IMAGE_LIST_MAX_BYTES";
inline constexpr std::string_view kImageGenerateTimeoutVariable = "DOZEZAVIV_GATEWAY_IMAGE_GENERATE_TIMEOUT_MS";
inline constexpr std::string_view kImageMaxBytesVariable = "DOZEZAVIV_GATEWAY_IMAGE_MAX_BYTES";
inline constexpr std::string_view kImageFalHostsVariable = "DOZEZAVIV_GATEWAY_IMAGE_FAL_HOSTS";
inline constexpr std::string_view kImageBflHostsVariable = "DOZEZAVIV_GATEWAY_IMAGE_BFL_HOSTS";
inline constexpr std::string_view kImageHttpHostsVariable = "DOZEZAVIV_GATEWAY_IMAGE_HTTP_HOSTS";

struct ImageSettings {
    // Interface roots of the catalogue rows, without a trailing "/".
    std::string openai_url{"https://api.openai.com/v1"};
    std::string google_url{"https://generativelanguage.googleapis.com/v1beta"};
    std::string openrouter_url{"https://openrouter.ai/api/v1"};
    std::string fal_url{"https://queue.fal.run"};
    std::string bfl_url{"https://api.bfl.ai/v1"};
    // fal's public web site, whose "/api/models" answers its model catalogue.
    std::string fal_catalogue_url{"https://fal.ai"};
    std::chrono::milliseconds connect_timeout{10000};
    // One whole request of a key test or a model list.
    std::chrono::milliseconds list_timeout{25000};
    // A model list (or any reply to those requests) larger than this is not read.
    std::size_t list_max_bytes = std::size_t{32} << 20;
    // One whole request of an image generation: the submission, each poll, the fal result fetch
    // and the download of a result image.
    std::chrono::milliseconds generate_timeout{120000};
    // The largest result image downloaded; the JSON replies of a generation, which may carry the
    // image as base64, are read up to twice this.
    std::size_t image_max_bytes = std::size_t{50} << 20;
    // The hosts a status, result or polling address that fal or Black Forest Labs answered may
    // name to be sent the key: the host itself or any name under it (comma-separated in the
    // setting). Black Forest Labs answers with regional hosts such as api.eu.bfl.ai.
    std::vector<std::string> fal_hosts{"fal.run"};
    std::vector<std::string> bfl_hosts{"bfl.ai"};
    // Hosts to which such an address may use plain http (a local test service); every other host
    // needs https.
    std::vector<std::string> http_hosts{};

    static ImageSettings from_environment();
};

}  // namespace handlers::gateway
