// The MCP owner's commands, in list order: the endpoint's configuration and state, the web side's
// replies, and the outside-client installers.
#include "handlers/mcp/mcp_clients.h"
#include "handlers/mcp/mcp_commands.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> mcp_commands() {
    namespace mcp = handlers::mcp;
    return {
        command<&mcp::mcp_status>("mcp_status", "state"),
        command<&mcp::mcp_set_enabled>("mcp_set_enabled", "state", "enabled"),
        command<&mcp::mcp_regenerate_token>("mcp_regenerate_token", "state"),
        command<&mcp::mcp_reply>("mcp_reply", "state", "id", "payload"),
        command<&mcp::mcp_install_client>("mcp_install_client", "client"),
        command<&mcp::mcp_client_installed>("mcp_client_installed", "client"),
        command<&mcp::mcp_auto_approve_status>("mcp_auto_approve_status"),
        command<&mcp::mcp_set_auto_approve>("mcp_set_auto_approve", "enabled"),
    };
}

}  // namespace app
