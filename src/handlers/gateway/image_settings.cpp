// Reading the image providers' settings from the environment.
#include "handlers/gateway/image_settings.h"

#include "core/settings.h"

namespace handlers::gateway {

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
    out.list_max_bytes = static_cast<std::size_t>(
        settings::whole_number(kImageListMaxVariable, out.list_max_bytes, 1, std::size_t{1} << 30));
    return out;
}

}  // namespace handlers::gateway
