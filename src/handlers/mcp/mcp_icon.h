// The icon the MCP handshake sends: a 128 x 128 PNG, as Base64 text.
#pragma once

#include <string_view>

namespace handlers::mcp {

std::string_view mcp_icon_png_base64();

}  // namespace handlers::mcp
