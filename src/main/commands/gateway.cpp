// The gateway owner's commands, in list order: the cached OpenRouter key files, the selected AI
// model, the page's AI settings and the OpenRouter key window, the older direct OpenRouter chat,
// the account's own provider keys, the provider choice, the model lists, the streamed chat, the
// one-shot chat, the Gemini live-session token and the stream cancel; then the same keys, choice
// and lists for image providers, and image generation; then model routing, the AI usage log and
// reports, and the OpenRouter key table and model listing.
#include "handlers/ai_usage/activity_stats.h"
#include "handlers/ai_usage/ai_usage.h"
#include "handlers/api/model_choice.h"
#include "handlers/gateway/chat_once.h"
#include "handlers/gateway/chat_stream.h"
#include "handlers/gateway/gateway_commands.h"
#include "handlers/gateway/image_commands.h"
#include "handlers/gateway/image_generate.h"
#include "handlers/gateway/live_token.h"
#include "handlers/gateway/stream_registry.h"
#include "handlers/openai/legacy_chat.h"
#include "handlers/openrouter_storage/key_files.h"
#include "handlers/openrouter_storage/key_table.h"
#include "handlers/openrouter_storage/model_listing.h"
#include "handlers/openrouter_storage/openai_config.h"
#include "handlers/routing/routing_commands.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// The aliases keep apart functions whose command names are close. `save_openrouter_api_key` and
// `save_openrouter_key` both live in `openrouter`, yet they are different functions: the first
// lists six separate arguments from "userEmail" to "monthlyUsage", the second a single "input".
// The same care is needed between `get_openrouter_api_key`, which names a "userEmail", and
// `get_openrouter_key`, which names a "licenseKeyParam". The `image_` commands are in the
// `gateway` namespace too, and `image_generate` is not the `generate_image` of the chat commands,
// which comes from `components`.
std::vector<CommandEntry> gateway_commands() {
    namespace gateway = handlers::gateway;
    namespace usage = handlers::ai_usage;
    namespace openrouter = handlers::openrouter_storage;
    namespace routing = handlers::routing;
    // Entries with a single "input", such as `gateway_chat_start`, `image_generate`, `rovik_route`
    // and `log_ai_usage`, take their fields inside one value, so a new field there does not change
    // this table. Entries that list arguments one by one, such as `rovik_report_outcome` with its
    // eight names, must change together with the function's parameters. The chat and image
    // credential commands are near twins, but `gateway_save_credential` and
    // `gateway_test_credential` also name a "baseUrl", which the image versions lack. The usage
    // commands spell their filters "projectIdParam" and "userEmailParam", while the key-file
    // commands use a plain "userEmail".
    return {
        command<&openrouter::save_openrouter_api_key>("save_openrouter_api_key", "userEmail", "apiKey", "userType",
                                                      "monthlyLimit", "dailyLimit", "monthlyUsage"),
        command<&openrouter::get_openrouter_api_key>("get_openrouter_api_key", "userEmail"),
        command<&openrouter::clear_openrouter_api_key>("clear_openrouter_api_key", "userEmail"),
        command<&openrouter::clear_all_openrouter_cache>("clear_all_openrouter_cache"),
        command<&handlers::api::save_selected_ai_model>("save_selected_ai_model", "modelConfig"),
        command<&openrouter::save_openai_config>("save_openai_config", "config"),
        command<&openrouter::get_openai_config>("get_openai_config"),
        command<&openrouter::open_openai_settings>("open_openai_settings"),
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
        command<&routing::rovik_get_settings>("rovik_get_settings"),
        command<&routing::rovik_save_settings>("rovik_save_settings", "apiKey", "enabled", "consent", "modules"),
        command<&routing::rovik_clear_key>("rovik_clear_key"),
        command<&routing::rovik_test_key>("rovik_test_key", "apiKey"),
        command<&routing::rovik_route>("rovik_route", "input"),
        command<&routing::rovik_report_outcome>("rovik_report_outcome", "decisionId", "requestMs", "promptTokens",
                                                 "completionTokens", "tokensEstimated", "baselineCost", "actualCost",
                                                 "success"),
        command<&routing::rovik_stats>("rovik_stats", "days"),
        command<&usage::get_user_activity_stats>("get_user_activity_stats"),
        command<&usage::get_recent_generated_images>("get_recent_generated_images", "limit"),
        command<&usage::get_ai_model_usage_stats>("get_ai_model_usage_stats"),
        command<&usage::log_ai_usage>("log_ai_usage", "input"),
        command<&usage::get_ai_usage_report>("get_ai_usage_report", "projectIdParam", "userEmailParam"),
        command<&usage::get_ai_usage_logs>("get_ai_usage_logs", "projectIdParam", "userEmailParam", "limit"),
        command<&usage::save_exam_ai_usage_report>("save_exam_ai_usage_report", "examIdParam", "submissionIdParam",
                                                   "projectIdParam", "userEmailParam", "licenseKeyParam"),
        command<&usage::get_exam_ai_usage_report>("get_exam_ai_usage_report", "reportId"),
        command<&usage::clear_project_ai_usage>("clear_project_ai_usage", "projectIdParam", "userEmailParam"),
        command<&openrouter::save_openrouter_key>("save_openrouter_key", "input"),
        command<&openrouter::get_openrouter_key>("get_openrouter_key", "licenseKeyParam"),
        command<&openrouter::get_openrouter_key_by_email>("get_openrouter_key_by_email", "emailParam"),
        command<&openrouter::delete_openrouter_key>("delete_openrouter_key", "licenseKeyParam"),
        command<&openrouter::cleanup_openrouter_keys>("cleanup_openrouter_keys"),
        command<&openrouter::list_openrouter_keys>("list_openrouter_keys"),
        command<&openrouter::fetch_openrouter_models_count>("fetch_openrouter_models_count", "apiKey"),
        command<&openrouter::fetch_openrouter_models>("fetch_openrouter_models", "apiKey", "outputModalities"),
    };
}

}  // namespace app
