// The process entry and the start-up sequence that runs before the shell takes the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view kBridgeSwitch = "--mcp-stdio";

// True when any argument, the program path included, is exactly "--mcp-stdio".
bool is_bridge_mode(const std::vector<std::string>& args);

// Some("<path>") or None.
std::string debug_optional_path(const std::optional<std::filesystem::path>& path);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);

// The five banner lines, in order.
std::vector<std::string> banner_lines(const std::vector<std::string>& args);

// Builds the runtime and runs the start-up sequence; answers the process exit code.
int run_async_main(const std::vector<std::string>& args);

}  // namespace app
