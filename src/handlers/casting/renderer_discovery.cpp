// Discovery and selection of renderers over the settings' search address.
#include "handlers/casting/renderer_discovery.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "handlers/casting/cast_settings.h"
#include "handlers/casting/ssdp_search.h"

namespace handlers::casting {
namespace {

constexpr std::string_view kLogTarget = "tv_cast";

}  // namespace

std::string seconds_text(std::chrono::milliseconds idle) {
    return fmt::format("{}", static_cast<double>(idle.count()) / 1000.0);
}

core::Result<std::vector<Renderer>> discover_renderers(std::chrono::milliseconds idle) {
    SsdpSearch search;
    const CastSettings settings = CastSettings::from_environment();
    search.address = settings.ssdp_address;
    search.port = settings.ssdp_port;
    search.search_target = std::string(kAvTransportType);
    search.idle = idle;
    core::Result<std::vector<SsdpAnswer>> answers = ssdp_search(search);
    if (!answers) return std::unexpected("Failed to discover devices: " + answers.error());

    std::vector<Renderer> renderers;
    for (const SsdpAnswer& answer : *answers) {
        core::Result<Renderer> renderer = fetch_renderer(answer);
        if (!renderer) {
            core::log::warn(kLogTarget, "Leaving out a device: " + renderer.error());
            continue;
        }
        renderers.push_back(std::move(*renderer));
    }
    return renderers;
}

core::Result<Renderer> select_renderer(std::string_view query, std::chrono::milliseconds idle) {
    core::Result<std::vector<Renderer>> renderers = discover_renderers(idle);
    if (!renderers) return std::unexpected(renderers.error());
    for (Renderer& renderer : *renderers) {
        if (renderer.description_line().find(query) != std::string::npos) return std::move(renderer);
    }
    return std::unexpected(
        fmt::format("No render found withing {} seconds with query '{}'", seconds_text(idle), query));
}

}  // namespace handlers::casting
