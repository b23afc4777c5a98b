// Finding media renderers: an SSDP search for the AV Transport service at the search address of
// the settings, then each answering device's description. Devices whose description cannot be
// fetched or read are left out (logged); the search itself failing fails the discovery.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/casting/device_description.h"

namespace handlers::casting {

// The renderers that answered, in the order their answers arrived, with `idle` as the wait after
// the last answer. Fails with "Failed to discover devices: <cause>".
core::Result<std::vector<Renderer>> discover_renderers(std::chrono::milliseconds idle);

// Discovers with `idle`, then takes the first renderer whose description line contains `query`
// (plain, case-sensitive). Fails with the discovery's text or "No render found withing <seconds>
// seconds with query '<query>'".
core::Result<Renderer> select_renderer(std::string_view query, std::chrono::milliseconds idle);

// The idle time in seconds as the texts name it: "5", "1115", "0.25".
std::string seconds_text(std::chrono::milliseconds idle);

}  // namespace handlers::casting
