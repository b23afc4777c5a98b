// Reading the image providers' settings from the environment.
#include "handlers/gateway/image_settings.h"

#include <cctype>
#include <optional>

#include "core/settings.h"

namespace handlers::gateway {
namespace {

// A comma-separated list of host names, lower-cased, blanks and empty items dropped; the fallback
// when the variable is unset.
std::vector<std::string> host_list(std::string_view name, const std::vector<std::string>& fallback) {
    const std::optional<std::string> value = core::settings::text(name);
    // Only an unset variable gives the fallback. A value made of commas alone gives an empty list,
    // and with that as its hosts provider_address_allowed refuses every address.
    if (!value) return fallback;
    std::vector<std::string> out;
    std::string item;
    // Ends the current item. Empty ones are dropped, so "BFL.ai, ,fal.run" gives "bfl.ai" and
    // "fal.run".
    const auto flush = [&] {
        if (!item.empty()) out.push_back(item);
        item.clear();
    };
    for (const char c : *value) {
        if (c == ',') {
            flush();
        } else if (c != ' ' && c != '\t') {
            // std::tolower is undefined for negative values other than EOF, which a signed char
            // above 0x7F would be, hence the cast to unsigned char first.
            item += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // The last item has no comma after it and would be lost without this.
    flush();
    return out;
}

}  // namespace

// `out` starts with the defaults of the struct, and each field is handed over as its own fallback
// before it is overwritten. The defaults therefore live in one place, the header.
ImageSettings ImageSettings::from_environment() {
    namespace settings = core::settings;
    ImageSettings out;
    out.openai_url = settings::address(kImageOpenAiUrlVariable, out.openai_url);
    out.google_url = settings::address(kImageGoogleUrlVariable, out.google_url);
    out.openrouter_url = settings::address(kImageOpenRouterUrlVariable, out.openrouter_url);
    out.fal_url = settings::address(kImageFalUrlVariable, out.fal_url);
    out.bfl_url = settings::address(kImageBflUrlVariable, out.bfl_url);
    out.fal_catalogue_url = settings::address(kImageFalCatalogueUrlVariable, out.fal_catalogue_url);
    out.connect_timeout = settings::duration(kImageConnectTimeoutVariable, out.connect_timeout);
    out.list_timeout = settings::duration(kImageListTimeoutVariable, out.list_timeout);
    // The bounds are 1 byte and 2^30 bytes (1 GiB); the default of 32 MiB lies between them.
    out.list_max_bytes = static_cast<std::size_t>(
        settings::whole_number(kImageListMaxVariable, out.list_max_bytes, 1, std::size_t{1} << 30));
    out.generate_timeout = settings::duration(kImageGenerateTimeoutVariable, out.generate_timeout);
    out.image_max_bytes = static_cast<std::size_t>(
        settings::whole_number(kImageMaxBytesVariable, out.image_max_bytes, 1, std::size_t{1} << 30));
    out.fal_hosts = host_list(kImageFalHostsVariable, out.fal_hosts);
    out.bfl_hosts = host_list(kImageBflHostsVariable, out.bfl_hosts);
    out.http_hosts = host_list(kImageHttpHostsVariable, out.http_hosts);
    return out;
}

}  // namespace handlers::gateway
