// Read queries over AI usage, OpenRouter keys, generated images, chat copies and the selected model.
#include "db/rows_ai_usage.h"

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

Column logs_column(const char* name) { return Column{"ai_usage_logs", name}; }
Column keys_column(const char* name) { return Column{"openrouter_keys", name}; }

// A current account the key reads may answer for: present and not empty.
std::optional<std::string_view> account_of(std::optional<std::string_view> current_account) {
    if (!current_account || current_account->empty()) return std::nullopt;
    return current_account;
}

Predicate key_is_active() { return eq(keys_column("is_active"), to_value(true)); }

// Replaces each row's stored key by its clear form.
core::Result<void> open_keys(std::vector<OpenRouterKey>& rows, const SecretCodec& codec) {
    for (auto& row : rows) {
        auto clear = codec.open(row.api_key);
        if (!clear) return core::fail(clear.error());
        row.api_key = std::move(*clear);
    }
    return {};
}

// The first row of `query`, its key opened, or the failure under `what`.
core::Result<std::optional<OpenRouterKey>> load_opened_key(Connection& conn, Select query, const SecretCodec& codec,
                                                           std::string_view what) {
    query.limit(1);
    auto rows = load_all<OpenRouterKey>(conn, query);
    if (!rows) return core::fail(std::string(what) + rows.error());
    if (auto opened = open_keys(*rows, codec); !opened) return core::fail(std::string(what) + opened.error());
    if (rows->empty()) return std::optional<OpenRouterKey>();
    return std::optional<OpenRouterKey>(std::move(rows->front()));
}

}  // namespace

void to_json(core::Json& out, const AiUsageLog& row) { out = record_to_json(row); }
void to_json(core::Json& out, const OpenRouterKey& row) { out = record_to_json(row); }
void to_json(core::Json& out, const GeneratedImage& row) { out = record_to_json(row); }
void to_json(core::Json& out, const LlmChat& row) { out = record_to_json(row); }
void to_json(core::Json& out, const SelectedAiModel& row) { out = record_to_json(row); }

// ---- AI usage ------------------------------------------------------------------------------------

core::Result<std::vector<AiUsageLog>> load_report_ai_usage_logs(Connection& conn, std::string_view project_id,
                                                                std::string_view user_email) {
    Select query = select_records<AiUsageLog>();
    query.filter(eq(logs_column("project_id"), to_value(project_id)))
        .filter(eq(logs_column("user_email"), to_value(user_email)));
    // created_at is local wall-clock text and can repeat or step back; the order of insertion is
    // what "first" and "last" of a report mean.
    query.order_by("rowid");
    auto rows = load_all<AiUsageLog>(conn, query);
    if (!rows) return core::fail("Failed to get logs: " + rows.error());
    return rows;
}

core::Result<std::vector<AiUsageLog>> load_ai_usage_logs(Connection& conn, std::string_view project_id,
                                                         std::string_view user_email,
                                                         std::optional<std::int64_t> limit) {
    Select query = select_records<AiUsageLog>();
    query.filter(eq(logs_column("project_id"), to_value(project_id)));
    if (!user_email.empty()) query.filter(eq(logs_column("user_email"), to_value(user_email)));
    query.order_by("created_at", Direction::Desc);
    if (limit) query.limit(*limit);
    auto rows = load_all<AiUsageLog>(conn, query);
    if (!rows) return core::fail("Failed to get logs: " + rows.error());
    return rows;
}

core::Result<std::vector<AiUsageLog>> load_account_ai_usage_logs(Connection& conn, std::string_view license_key) {
    Select query = select_records<AiUsageLog>();
    query.filter(eq(logs_column("license_key"), to_value(license_key))).order_by("created_at", Direction::Desc);
    return load_all<AiUsageLog>(conn, query);
}

core::Result<std::optional<AiUsageSummary>> load_ai_usage_summary(Connection& conn, std::string_view user_email,
                                                                  std::string_view project_id) {
    Select query = select_records<AiUsageSummary>();
    query.filter(eq(Column{"ai_usage_summary", "user_email"}, to_value(user_email)))
        .filter(eq(Column{"ai_usage_summary", "project_id"}, to_value(project_id)));
    return load_optional<AiUsageSummary>(conn, query);
}

// ---- OpenRouter keys -----------------------------------------------------------------------------

core::Result<std::optional<OpenRouterKey>> load_openrouter_key_row(Connection& conn, std::string_view license_key) {
    return load_optional<OpenRouterKey>(
        conn, select_records<OpenRouterKey>().filter(eq(keys_column("license_key"), to_value(license_key))));
}

core::Result<std::optional<OpenRouterKey>> get_openrouter_key(Connection& conn, std::string_view license_key,
                                                              std::optional<std::string_view> current_account,
                                                              const SecretCodec& codec, Timestamp now) {
    const auto account = account_of(current_account);
    if (!account || *account != license_key) return std::optional<OpenRouterKey>();
    Select query = select_records<OpenRouterKey>();
    query.filter(eq(keys_column("license_key"), to_value(license_key))).filter(key_is_active());
    auto key = load_opened_key(conn, query, codec, "Failed to get OpenRouter key: ");
    if (!key || !*key) return key;

    Update used{"openrouter_keys"};
    used.set("last_used", to_value(now)).filter(eq(keys_column("license_key"), to_value(license_key)));
    if (execute(conn, used)) (*key)->last_used = now;
    return key;
}

core::Result<std::optional<OpenRouterKey>> get_openrouter_key_by_email(Connection& conn, std::string_view email,
                                                                       std::optional<std::string_view> current_account,
                                                                       const SecretCodec& codec) {
    const auto account = account_of(current_account);
    if (!account) return std::optional<OpenRouterKey>();
    Select query = select_records<OpenRouterKey>();
    query.filter(eq(keys_column("user_email"), to_value(email)))
        .filter(key_is_active())
        .filter(eq(keys_column("license_key"), to_value(*account)));
    return load_opened_key(conn, query, codec, "Failed to get OpenRouter key by email: ");
}

core::Result<std::vector<OpenRouterKey>> list_openrouter_keys(Connection& conn,
                                                              std::optional<std::string_view> current_account,
                                                              const SecretCodec& codec) {
    const auto account = account_of(current_account);
    if (!account) return std::vector<OpenRouterKey>();
    Select query = select_records<OpenRouterKey>();
    query.filter(key_is_active())
        .filter(eq(keys_column("license_key"), to_value(*account)))
        .order_by("last_used", Direction::Desc);
    auto rows = load_all<OpenRouterKey>(conn, query);
    if (!rows) return core::fail("Failed to list OpenRouter keys: " + rows.error());
    if (auto opened = open_keys(*rows, codec); !opened)
        return core::fail("Failed to list OpenRouter keys: " + opened.error());
    return rows;
}

// ---- Generated images and chat copies -------------------------------------------------------------

core::Result<std::vector<GeneratedImage>> list_generated_images(Connection& conn) {
    return load_all<GeneratedImage>(conn, select_records<GeneratedImage>());
}

core::Result<std::vector<GeneratedImage>> load_recent_generated_images(Connection& conn, std::string_view license_key,
                                                                       std::int64_t limit) {
    Select query = select_records<GeneratedImage>();
    query.filter(eq(Column{"generated_images", "license_key"}, to_value(license_key)))
        .order_by("id", Direction::Desc)
        .limit(limit);
    return load_all<GeneratedImage>(conn, query);
}

core::Result<std::vector<GeneratedImageUrl>> load_generated_image_urls(Connection& conn) {
    return load_all<GeneratedImageUrl>(conn, select_records<GeneratedImageUrl>());
}

core::Result<std::vector<GeneratedImageAccount>> load_generated_image_accounts(Connection& conn) {
    return load_all<GeneratedImageAccount>(conn, select_records<GeneratedImageAccount>());
}

core::Result<std::vector<LlmChat>> list_llm_chats(Connection& conn) {
    return load_all<LlmChat>(conn, select_records<LlmChat>());
}

core::Result<std::vector<LlmChatModel>> load_llm_chat_models(Connection& conn) {
    return load_all<LlmChatModel>(conn,
                                  select_records<LlmChatModel>().filter(is_not_null(Column{"llm_chat", "model"})));
}

// ---- Selected model ------------------------------------------------------------------------------

core::Result<std::optional<SelectedAiModel>> load_selected_ai_model(Connection& conn, std::string_view license_key) {
    Select query = select_records<SelectedAiModel>();
    query.filter(eq(Column{"selected_ai_model", "license_key"}, to_value(license_key)))
        .order_by("selected_at", Direction::Desc);
    return load_optional<SelectedAiModel>(conn, query);
}

}  // namespace db
