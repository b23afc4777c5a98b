// The gateway owner's commands, in list order: the account's own provider keys, the provider
// choice and the model lists, for text providers and then for image providers.
#include "handlers/gateway/gateway_commands.h"
#include "handlers/gateway/image_commands.h"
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
        command<&gateway::image_provider_state>("image_provider_state"),
        command<&gateway::image_save_credential>("image_save_credential", "providerId", "apiKey"),
        command<&gateway::image_delete_credential>("image_delete_credential", "providerId"),
        command<&gateway::image_select_provider>("image_select_provider", "providerId", "model"),
        command<&gateway::image_test_credential>("image_test_credential", "providerId", "apiKey"),
        command<&gateway::image_list_models>("image_list_models", "providerId"),
    };
}

}  // namespace app
