#include "handlers/update/update_settings.h"

#include "core/settings.h"

namespace handlers::update {

UpdateSettings UpdateSettings::from_environment() {
    UpdateSettings settings;
    settings.base_url = core::settings::address("DOZEZAVIV_UPDATE_BASE_URL", settings.base_url) + "/";
    settings.platform_manifest =
        core::settings::text("DOZEZAVIV_UPDATE_PLATFORM_MANIFEST", settings.platform_manifest);
    settings.public_key = core::settings::text("DOZEZAVIV_UPDATE_PUBLIC_KEY", "");
    return settings;
}

}  // namespace handlers::update
