// The two casting commands over discovery, the file server and AV Transport control.
#include "handlers/casting/tv_cast.h"

#include "core/logging.h"
#include "handlers/casting/av_transport.h"
#include "handlers/casting/cast_file_server.h"
#include "handlers/casting/cast_settings.h"
#include "handlers/casting/lan_address.h"
#include "handlers/casting/renderer_discovery.h"

namespace handlers::casting {
namespace {

constexpr std::string_view kLogTarget = "tv_cast";

std::unexpected<std::string> failed(std::string_view prefix, const std::string& error) {
    return std::unexpected(std::string(prefix) + error);
}

}  // namespace

core::Result<core::Json> scan_tv_devices() {
    core::Result<std::vector<Renderer>> renderers = discover_renderers(CastSettings::from_environment().scan_idle);
    if (!renderers) return failed("Failed to discover devices: ", renderers.error());
    core::Json devices = core::Json::array();
    for (const Renderer& renderer : *renderers) {
        devices.push_back(core::Json{
            {"id", renderer.device_type},
            {"name", renderer.friendly_name},
            {"address", renderer.description_url},
        });
    }
    return devices;
}

core::Result<void> stream_to_tv(platform::AppHandle app, const std::string& device_id, const std::string& file_path,
                                const std::string& /*title*/) {
    const core::Result<std::string> address = local_lan_address();
    if (!address) return failed("Failed to get IP: ", address.error());

    const CastSettings settings = CastSettings::from_environment();
    const core::Result<Renderer> renderer = select_renderer(device_id, settings.select_idle);
    if (!renderer) return failed("Failed to create renderer: ", renderer.error());

    const core::Result<CastFile> file = prepare_cast_file(file_path, *address, settings.cast_port);
    if (!file) return failed("Failed to create server: ", file.error());

    const core::Result<std::string> url = cast_file_server(app)->serve(*file);
    if (!url) return failed("Failed to play: ", url.error());
    core::log::info(kLogTarget, "Casting to " + renderer->friendly_name);

    if (core::Result<void> set = set_av_transport_uri(*renderer, *url); !set) return failed("Failed to play: ", set.error());
    if (core::Result<void> started = play(*renderer); !started) return failed("Failed to play: ", started.error());
    return {};
}

}  // namespace handlers::casting
