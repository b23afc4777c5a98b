// The gateway owner's commands, in list order: the account's own provider keys, the provider
// choice, the model lists, and the streamed chat with its cancel.
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/gateway_commands.h"
#include "handlers/gateway/stream_registry.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> gateway_commands() {
    namespace gateway = handlers::gateway;
    return {
        command<&gateway::gateway_state>("gateway_state"),
        command<&gateway::gateway_save_credential>("gateway_save_credential", "providerId", "apiKey", "baseUrl"),
        command<&gateway::gateway_delete_credential>("gateway_delete_credential", "providerId"),
        command<&gateway::gateway_select_provider>("gateway_select_provider", "providerId", "model"),
        command<&gateway::gateway_test_credential>("gateway_test_credential", "providerId", "apiKey", "baseUrl"),
        command<&gateway::gateway_list_models>("gateway_list_models", "providerId"),
        command<&gateway::gateway_chat_start>("gateway_chat_start", "input"),
        command<&gateway::gateway_cancel>("gateway_cancel", "requestId"),
    };
}

}  // namespace app
