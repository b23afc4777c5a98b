// Row records and read queries of AI usage accounting (`ai_usage_logs`, `ai_usage_summary`), the
// OpenRouter key provisioned for an account (`openrouter_keys`), generated-image records
// (`generated_images`), the store copy of chat messages (`llm_chat`) and the selected AI model
// (`selected_ai_model`). The writes are in tables_ai_usage.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/secret_codec.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// One reported AI call. Times are local wall-clock times.
struct AiUsageLog {
    std::optional<std::string> id;
    std::string user_email;
    std::string license_key;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::string usage_type;  // "text_generation", "vision", "image_generation" or any other text
    std::string model;
    std::string provider;
    std::optional<std::string> prompt;
    std::optional<std::int32_t> response_length;
    std::optional<std::int32_t> tokens_used;
    std::optional<float> cost_estimate;
    bool success = true;
    std::optional<std::string> error_message;
    std::optional<std::string> metadata;  // JSON text, not interpreted
    Timestamp created_at;
};

template <>
struct RecordTraits<AiUsageLog> {
    static constexpr std::string_view table = "ai_usage_logs";
    static constexpr auto fields = std::tuple{
        field("id", &AiUsageLog::id),
        field("user_email", &AiUsageLog::user_email),
        field("license_key", &AiUsageLog::license_key),
        field("project_id", &AiUsageLog::project_id),
        field("project_name", &AiUsageLog::project_name),
        field("usage_type", &AiUsageLog::usage_type),
        field("model", &AiUsageLog::model),
        field("provider", &AiUsageLog::provider),
        field("prompt", &AiUsageLog::prompt),
        field("response_length", &AiUsageLog::response_length),
        field("tokens_used", &AiUsageLog::tokens_used),
        field("cost_estimate", &AiUsageLog::cost_estimate),
        field("success", &AiUsageLog::success),
        field("error_message", &AiUsageLog::error_message),
        field("metadata", &AiUsageLog::metadata),
        field("created_at", &AiUsageLog::created_at),
    };
};

// The running totals of one user e-mail and project; never leaves the native side.
struct AiUsageSummary {
    std::optional<std::string> id;
    std::string user_email;
    std::string license_key;
    std::string project_id;
    std::optional<std::string> project_name;
    std::optional<std::int32_t> text_generation_count;
    std::optional<std::int32_t> vision_count;
    std::optional<std::int32_t> image_generation_count;
    std::optional<std::int32_t> total_tokens;
    std::optional<float> total_cost;
    std::optional<std::string> models_used;  // compact JSON array of model ids, in order of first use
    std::optional<Timestamp> first_usage;
    std::optional<Timestamp> last_usage;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<AiUsageSummary> {
    static constexpr std::string_view table = "ai_usage_summary";
    static constexpr auto fields = std::tuple{
        field("id", &AiUsageSummary::id),
        field("user_email", &AiUsageSummary::user_email),
        field("license_key", &AiUsageSummary::license_key),
        field("project_id", &AiUsageSummary::project_id),
        field("project_name", &AiUsageSummary::project_name),
        field("text_generation_count", &AiUsageSummary::text_generation_count),
        field("vision_count", &AiUsageSummary::vision_count),
        field("image_generation_count", &AiUsageSummary::image_generation_count),
        field("total_tokens", &AiUsageSummary::total_tokens),
        field("total_cost", &AiUsageSummary::total_cost),
        field("models_used", &AiUsageSummary::models_used),
        field("first_usage", &AiUsageSummary::first_usage),
        field("last_usage", &AiUsageSummary::last_usage),
        field("created_at", &AiUsageSummary::created_at),
        field("updated_at", &AiUsageSummary::updated_at),
    };
};

// The OpenRouter key provisioned for an account. The reads below answer `api_key` opened (clear);
// as stored it is sealed. Its JSON form carries the clear key: only our own pages call commands.
struct OpenRouterKey {
    std::optional<std::string> id;
    std::string license_key;
    std::string api_key;
    std::string user_email;
    std::optional<std::string> user_type;
    std::optional<std::string> limits;  // JSON text, not interpreted
    Timestamp provisioned_at;
    Timestamp last_used;
    std::optional<Timestamp> expires_at;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<OpenRouterKey> {
    static constexpr std::string_view table = "openrouter_keys";
    static constexpr auto fields = std::tuple{
        field("id", &OpenRouterKey::id),
        field("license_key", &OpenRouterKey::license_key),
        field("api_key", &OpenRouterKey::api_key),
        field("user_email", &OpenRouterKey::user_email),
        field("user_type", &OpenRouterKey::user_type),
        field("limits", &OpenRouterKey::limits),
        field("provisioned_at", &OpenRouterKey::provisioned_at),
        field("last_used", &OpenRouterKey::last_used),
        field("expires_at", &OpenRouterKey::expires_at),
        field("is_active", &OpenRouterKey::is_active),
        field("created_at", &OpenRouterKey::created_at),
        field("updated_at", &OpenRouterKey::updated_at),
    };
};

// A generated-image record, in the select order id, url, prompt, license_key (not the table's).
struct GeneratedImage {
    std::optional<std::string> id;
    std::optional<std::string> url;
    std::optional<std::string> prompt;
    std::string license_key;
};

template <>
struct RecordTraits<GeneratedImage> {
    static constexpr std::string_view table = "generated_images";
    static constexpr auto fields = std::tuple{
        field("id", &GeneratedImage::id),
        field("url", &GeneratedImage::url),
        field("prompt", &GeneratedImage::prompt),
        field("license_key", &GeneratedImage::license_key),
    };
};

// The narrow reads of generated images: (id, url) and (id, license_key).
struct GeneratedImageUrl {
    std::optional<std::string> id;
    std::optional<std::string> url;
};

template <>
struct RecordTraits<GeneratedImageUrl> {
    static constexpr std::string_view table = "generated_images";
    static constexpr auto fields = std::tuple{field("id", &GeneratedImageUrl::id), field("url", &GeneratedImageUrl::url)};
};

struct GeneratedImageAccount {
    std::optional<std::string> id;
    std::string license_key;
};

template <>
struct RecordTraits<GeneratedImageAccount> {
    static constexpr std::string_view table = "generated_images";
    static constexpr auto fields =
        std::tuple{field("id", &GeneratedImageAccount::id), field("license_key", &GeneratedImageAccount::license_key)};
};

// One stored copy of a chat message.
struct LlmChat {
    std::optional<std::string> id;
    std::optional<std::string> question;
    std::optional<std::string> answer;
    std::optional<std::string> model;
};

template <>
struct RecordTraits<LlmChat> {
    static constexpr std::string_view table = "llm_chat";
    static constexpr auto fields = std::tuple{field("id", &LlmChat::id), field("question", &LlmChat::question),
                                              field("answer", &LlmChat::answer), field("model", &LlmChat::model)};
};

// The narrow read of chat copies: (model, id).
struct LlmChatModel {
    std::optional<std::string> model;
    std::optional<std::string> id;
};

template <>
struct RecordTraits<LlmChatModel> {
    static constexpr std::string_view table = "llm_chat";
    static constexpr auto fields = std::tuple{field("model", &LlmChatModel::model), field("id", &LlmChatModel::id)};
};

// A model selection, as stored and as the newest is read back.
struct SelectedAiModel {
    std::string model_id;
    std::string model_name;
    std::string provider;
    std::int32_t supports_vision = 0;  // 0: text only, 1: vision and text
    std::optional<std::int64_t> context_length;
    std::int64_t selected_at = 0;  // Unix time, as the caller gives it
};

template <>
struct RecordTraits<SelectedAiModel> {
    static constexpr std::string_view table = "selected_ai_model";
    static constexpr auto fields = std::tuple{
        field("model_id", &SelectedAiModel::model_id),
        field("model_name", &SelectedAiModel::model_name),
        field("provider", &SelectedAiModel::provider),
        field("supports_vision", &SelectedAiModel::supports_vision),
        field("context_length", &SelectedAiModel::context_length),
        field("selected_at", &SelectedAiModel::selected_at),
    };
};

// {"id", "user_email", "license_key", "project_id", "project_name", "usage_type", "model",
//  "provider", "prompt", "response_length", "tokens_used", "cost_estimate", "success",
//  "error_message", "metadata", "created_at"}
void to_json(core::Json& out, const AiUsageLog& row);
// {"id", "license_key", "api_key", "user_email", "user_type", "limits", "provisioned_at",
//  "last_used", "expires_at", "is_active", "created_at", "updated_at"}
void to_json(core::Json& out, const OpenRouterKey& row);
// {"id", "url", "prompt", "license_key"}
void to_json(core::Json& out, const GeneratedImage& row);
// {"id", "question", "answer", "model"}
void to_json(core::Json& out, const LlmChat& row);
// {"model_id", "model_name", "provider", "supports_vision", "context_length", "selected_at"}
void to_json(core::Json& out, const SelectedAiModel& row);

// ---- AI usage ------------------------------------------------------------------------------------

// The logs of a project and user e-mail, in the order they were logged (the usage reports). Fails with
// "Failed to get logs: <cause>".
core::Result<std::vector<AiUsageLog>> load_report_ai_usage_logs(Connection& conn, std::string_view project_id,
                                                                std::string_view user_email);
// `get_ai_usage_logs`: the project's logs, of that e-mail only when it is not empty, newest first,
// at most `limit` when given (bound unchanged: 0 reads none, a negative limit all). Fails with
// "Failed to get logs: <cause>".
core::Result<std::vector<AiUsageLog>> load_ai_usage_logs(Connection& conn, std::string_view project_id,
                                                         std::string_view user_email,
                                                         std::optional<std::int64_t> limit);
// Every log of an account key, newest first (`get_user_activity_stats`).
core::Result<std::vector<AiUsageLog>> load_account_ai_usage_logs(Connection& conn, std::string_view license_key);
// The first summary of a user e-mail and project, if any (the account key is not part of the match).
core::Result<std::optional<AiUsageSummary>> load_ai_usage_summary(Connection& conn, std::string_view user_email,
                                                                  std::string_view project_id);

// ---- OpenRouter keys -----------------------------------------------------------------------------
// The reads answer only the current account's keys, and none without a current account (nothing
// or the empty text); a stored key that cannot be opened fails the read with the cipher's text.

// The row of an account key, active or not, as stored (its key still sealed).
core::Result<std::optional<OpenRouterKey>> load_openrouter_key_row(Connection& conn, std::string_view license_key);

// `get_openrouter_key`: the active key of `license_key` when that is the current account; on a hit
// sets its last_used to `now` (a failure of that is ignored). Fails with
// "Failed to get OpenRouter key: <cause>".
core::Result<std::optional<OpenRouterKey>> get_openrouter_key(Connection& conn, std::string_view license_key,
                                                              std::optional<std::string_view> current_account,
                                                              const SecretCodec& codec, Timestamp now = local_now());
// `get_openrouter_key_by_email`: the current account's first active key with this e-mail. Fails
// with "Failed to get OpenRouter key by email: <cause>".
core::Result<std::optional<OpenRouterKey>> get_openrouter_key_by_email(Connection& conn, std::string_view email,
                                                                       std::optional<std::string_view> current_account,
                                                                       const SecretCodec& codec);
// `list_openrouter_keys`: the current account's active keys, latest last_used first. Fails with
// "Failed to list OpenRouter keys: <cause>".
core::Result<std::vector<OpenRouterKey>> list_openrouter_keys(Connection& conn,
                                                              std::optional<std::string_view> current_account,
                                                              const SecretCodec& codec);

// ---- Generated images and chat copies -------------------------------------------------------------

// Every image record, of every account (`list_generated_images`).
core::Result<std::vector<GeneratedImage>> list_generated_images(Connection& conn);
// The account's records by id descending (text order of random ids), at most `limit`
// (`get_recent_generated_images`; "current_user" when no account key is known).
core::Result<std::vector<GeneratedImage>> load_recent_generated_images(Connection& conn, std::string_view license_key,
                                                                       std::int64_t limit);
// (id, url) of every record (`cleanup_invalid_filenames`).
core::Result<std::vector<GeneratedImageUrl>> load_generated_image_urls(Connection& conn);
// (id, license_key) of every record (`purge_legacy_chat_histories`).
core::Result<std::vector<GeneratedImageAccount>> load_generated_image_accounts(Connection& conn);

// Every chat copy (`list_llm_chats`).
core::Result<std::vector<LlmChat>> list_llm_chats(Connection& conn);
// (model, id) of every copy that names a model (`get_ai_model_usage_stats`).
core::Result<std::vector<LlmChatModel>> load_llm_chat_models(Connection& conn);

// ---- Selected model ------------------------------------------------------------------------------

// The account's newest selection (largest selected_at), if any.
core::Result<std::optional<SelectedAiModel>> load_selected_ai_model(Connection& conn, std::string_view license_key);

}  // namespace db
