// vadovedad: the background-removal program the app starts as a child. Log lines go to standard
// output at the level VADOVEDAD_LOG names (trace, debug, info, warn, error, critical, off; errors
// when unset), so a successful run writes nothing to standard error.
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "core/settings.h"
#include "sidecar/modes.h"

int main(int argc, char** argv) {
    auto logger = spdlog::stdout_logger_mt("vadovedad");
    spdlog::set_default_logger(logger);
    const std::optional<std::string> level = core::settings::text("VADOVEDAD_LOG");
    spdlog::set_level(level ? spdlog::level::from_str(*level) : spdlog::level::err);

    sidecar::App app;
    if (const auto status = sidecar::parse_command_line(argc, argv, app)) return *status;
    return sidecar::run(app);
}
