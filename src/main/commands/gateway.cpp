// The gateway owner's commands, in list order: the older direct OpenRouter chat, the account's own
// provider keys, the provider choice, the model lists, the streamed chat, the one-shot chat, the
// Gemini live-session token and the stream cancel; then the same keys, choice and lists for image
// providers, and image generation.
#include "handlers/gateway/chat_once.h"
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/gateway_commands.h"
#include "handlers/gateway/image_commands.h"
#include "handlers/gateway/image_generate.h"
#include "handlers/gateway/live_token.h"
#include "handlers/gateway/stream_registry.h"
#include "handlers/openai/legacy_chat.h"
#include "handlers/routing/routing_commands.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> gateway_commands() {
    namespace gateway = handlers::gateway;
    return {
        command<&handlers::openai::chat>("chat", "request"),
        command<&gateway::gateway_state>("gateway_state"),
        command<&gateway::gateway_save_credential>("gateway_save_credential", "providerId", "apiKey", "baseUrl"),
        command<&gateway::gateway_delete_credential>("gateway_delete_credential", "providerId"),
        command<&gateway::gateway_select_provider>("gateway_select_provider", "providerId", "model"),
        command<&gateway::gateway_test_credential>("gateway_test_credential", "providerId", "apiKey", "baseUrl"),
        command<&gateway::gateway_list_models>("gateway_list_models", "providerId"),
        command<&gateway::gateway_chat_start>("gateway_chat_start", "input"),
        command<&gateway::gateway_chat_once>("gateway_chat_once", "input"),
        command<&gateway::gateway_gemini_live_token>("gateway_gemini_live_token"),
        command<&gateway::gateway_cancel>("gateway_cancel", "requestId"),
        command<&gateway::image_provider_state>("image_provider_state"),
        command<&gateway::image_save_credential>("image_save_credential", "providerId", "apiKey"),
        command<&gateway::image_delete_credential>("image_delete_credential", "providerId"),
        command<&gateway::image_select_provider>("image_select_provider", "providerId", "model"),
        command<&gateway::image_test_credential>("image_test_credential", "providerId", "apiKey"),
        command<&gateway::image_list_models>("image_list_models", "providerId"),
        command<&gateway::image_generate>("image_generate", "input"),
        command<&handlers::routing::rovik_get_settings>("rovik_get_settings"),
        command<&handlers::routing::rovik_save_settings>("rovik_save_settings", "apiKey", "enabled", "consent", "modules"),
        command<&handlers::routing::rovik_clear_key>("rovik_clear_key"),
        command<&handlers::routing::rovik_test_key>("rovik_test_key", "apiKey"),
        command<&handlers::routing::rovik_route>("rovik_route", "input"),
        command<&handlers::routing::rovik_report_outcome>("rovik_report_outcome", "decisionId", "requestMs", "promptTokens",
                                                "completionTokens", "tokensEstimated", "baselineCost", "actualCost",
                                                "success"),
        command<&handlers::routing::rovik_stats>("rovik_stats", "days"),
    };
}

}  // namespace app
