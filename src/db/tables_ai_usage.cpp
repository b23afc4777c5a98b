// Write statements and sequences of AI usage, OpenRouter keys, generated images, chat copies and
// the selected model.
#include "db/tables_ai_usage.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/uuid.h"
#include "db/query.h"
#include "db/rows_accounts.h"

namespace db {
namespace {

constexpr auto kInactiveKeyRetention = std::chrono::seconds(2592000);  // 30 days
// Well below SQLite's limit on the parameters of one statement (32,766).
constexpr std::size_t kIdsPerDelete = 1000;

Column keys_column(const char* name) { return Column{"openrouter_keys", name}; }

// 32-bit sums that stop at the ends of the range instead of wrapping.
std::int32_t saturating_add(std::optional<std::int32_t> total, std::optional<std::int32_t> add) {
    const std::int64_t sum = std::int64_t{total.value_or(0)} + std::int64_t{add.value_or(0)};
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t counts_as(std::string_view usage_type, std::string_view counter) { return usage_type == counter ? 1 : 0; }

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

core::Result<void> add_to_summary(Connection& conn, const AiUsageSummary& summary, const AiUsageLogInput& input,
                                  Timestamp now) {
    Update statement{"ai_usage_summary"};
    statement
        .set("text_generation_count",
             to_value(saturating_add(summary.text_generation_count, counts_as(input.usage_type, "text_generation"))))
        .set("vision_count", to_value(saturating_add(summary.vision_count, counts_as(input.usage_type, "vision"))))
        .set("image_generation_count",
             to_value(saturating_add(summary.image_generation_count, counts_as(input.usage_type, "image_generation"))))
        .set("total_tokens", to_value(saturating_add(summary.total_tokens, input.tokens_used)))
        .set("total_cost", to_value(summary.total_cost.value_or(0.0F) + input.cost_estimate.value_or(0.0F)))
        .set("models_used", to_value(models_used_with(summary.models_used, input.model)))
        .set("last_usage", to_value(now))
        .set("updated_at", to_value(now))
        .filter(eq(Column{"ai_usage_summary", "id"}, to_value(summary.id)));
    if (auto updated = execute(conn, statement); !updated)
        return core::fail("Failed to update summary: " + updated.error());
    return {};
}

core::Result<void> make_summary(Connection& conn, const AiUsageLogInput& input, Timestamp now) {
    AiUsageSummary row;
    row.id = core::uuid_v4();
    row.user_email = input.user_email;
    row.license_key = input.license_key;
    row.project_id = input.project_id.value_or("");
    row.project_name = input.project_name;
    row.text_generation_count = counts_as(input.usage_type, "text_generation");
    row.vision_count = counts_as(input.usage_type, "vision");
    row.image_generation_count = counts_as(input.usage_type, "image_generation");
    row.total_tokens = input.tokens_used.value_or(0);
    row.total_cost = input.cost_estimate.value_or(0.0F);
    row.models_used = models_used_with(std::nullopt, input.model);
    row.first_usage = now;
    row.last_usage = now;
    row.created_at = now;
    row.updated_at = now;
    if (auto inserted = execute(conn, insert_record(row)); !inserted) {
        return core::fail("Failed to create summary: " + inserted.error());
    }
    return {};
}

}  // namespace

// ---- AI usage ------------------------------------------------------------------------------------

std::string models_used_with(const std::optional<std::string>& models_used, std::string_view model) {
    core::Json models = core::Json::array();
    if (models_used) {
        auto parsed = core::parse_json(*models_used);
        const bool texts =
            parsed && parsed->is_array() &&
            std::all_of(parsed->begin(), parsed->end(), [](const core::Json& m) { return m.is_string(); });
        if (texts) models = std::move(*parsed);
    }
    const bool present = std::any_of(models.begin(), models.end(),
                                     [&](const core::Json& m) { return m.get_ref<const std::string&>() == model; });
    if (!present) models.push_back(std::string(model));
    return models.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Result<std::string> log_ai_usage(Connection& conn, const AiUsageLogInput& input, Timestamp now) {
    // The log and its summary stand or fall together: a failed summary leaves no log behind.
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Failed to log AI usage: " + transaction.error());

    AiUsageLog log;
    log.id = core::uuid_v4();
    log.user_email = input.user_email;
    log.license_key = input.license_key;
    log.project_id = input.project_id;
    log.project_name = input.project_name;
    log.usage_type = input.usage_type;
    log.model = input.model;
    log.provider = input.provider;
    log.prompt = input.prompt;
    log.response_length = input.response_length;
    log.tokens_used = input.tokens_used;
    log.cost_estimate = input.cost_estimate;
    log.success = input.success;
    log.error_message = input.error_message;
    log.metadata = input.metadata;
    log.created_at = now;
    if (auto inserted = execute(conn, insert_record(log)); !inserted) {
        return core::fail("Failed to log AI usage: " + inserted.error());
    }

    if (input.project_id) {
        auto summary = load_ai_usage_summary(conn, input.user_email, *input.project_id);
        if (!summary) return core::fail("Failed to query summary: " + summary.error());
        auto written = *summary ? add_to_summary(conn, **summary, input, now) : make_summary(conn, input, now);
        if (!written) return core::fail(written.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Failed to log AI usage: " + committed.error());
    }
    return *log.id;
}

core::Result<std::int64_t> clear_project_ai_usage(Connection& conn, std::string_view project_id,
                                                  std::string_view user_email) {
    Delete logs{"ai_usage_logs"};
    logs.filter(eq(Column{"ai_usage_logs", "project_id"}, to_value(project_id)))
        .filter(eq(Column{"ai_usage_logs", "user_email"}, to_value(user_email)));
    auto logs_deleted = execute(conn, logs);
    if (!logs_deleted) return core::fail("Failed to delete logs: " + logs_deleted.error());
    Delete summary{"ai_usage_summary"};
    summary.filter(eq(Column{"ai_usage_summary", "project_id"}, to_value(project_id)))
        .filter(eq(Column{"ai_usage_summary", "user_email"}, to_value(user_email)));
    if (auto deleted = execute(conn, summary); !deleted)
        return core::fail("Failed to delete summary: " + deleted.error());
    return *logs_deleted;
}

// ---- OpenRouter keys -----------------------------------------------------------------------------

core::Result<std::string> save_openrouter_key(Connection& conn, const SaveOpenRouterKeyInput& input,
                                              const SecretCodec& codec, Timestamp now) {
    auto sealed = codec.seal(input.api_key);
    if (!sealed) return core::fail("Failed to save OpenRouter key: " + sealed.error());

    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Failed to query existing key: " + transaction.error());
    auto existing = load_openrouter_key_row(conn, input.license_key);
    if (!existing) return core::fail("Failed to query existing key: " + existing.error());

    std::string answer;
    if (*existing) {
        Update statement{"openrouter_keys"};
        statement.set("api_key", to_value(*sealed))
            .set("user_email", to_value(input.user_email))
            .set("user_type", to_value(input.user_type))
            .set("limits", to_value(input.limits))
            .set("last_used", to_value(now))
            .set("updated_at", to_value(now))
            .set("is_active", to_value(true))
            .filter(eq(keys_column("license_key"), to_value(input.license_key)));
        if (auto updated = execute(conn, statement); !updated) {
            return core::fail("Failed to update OpenRouter key: " + updated.error());
        }
        answer = "updated";
    } else {
        OpenRouterKey row;
        row.id = core::uuid_v4();
        row.license_key = input.license_key;
        row.api_key = std::move(*sealed);
        row.user_email = input.user_email;
        row.user_type = input.user_type;
        row.limits = input.limits;
        row.provisioned_at = now;
        row.last_used = now;
        row.is_active = true;
        row.created_at = now;
        row.updated_at = now;
        if (auto inserted = execute(conn, insert_record(row)); !inserted) {
            return core::fail("Failed to save OpenRouter key: " + inserted.error());
        }
        answer = *row.id;
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Failed to save OpenRouter key: " + committed.error());
    }
    return answer;
}

core::Result<std::int64_t> delete_openrouter_key(Connection& conn, std::string_view license_key) {
    Update statement{"openrouter_keys"};
    statement.set("is_active", to_value(false)).filter(eq(keys_column("license_key"), to_value(license_key)));
    auto updated = execute(conn, statement);
    if (!updated) return core::fail("Failed to delete OpenRouter key: " + updated.error());
    return updated;
}

core::Result<std::int64_t> cleanup_openrouter_keys(Connection& conn, Timestamp now) {
    const Timestamp cutoff{now.time - kInactiveKeyRetention};
    Delete statement{"openrouter_keys"};
    statement.filter(eq(keys_column("is_active"), to_value(false)))
        .filter(lt(keys_column("updated_at"), to_value(cutoff)));
    auto deleted = execute(conn, statement);
    if (!deleted) return core::fail("Failed to cleanup OpenRouter keys: " + deleted.error());
    return deleted;
}

// ---- Generated images ----------------------------------------------------------------------------

core::Result<GeneratedImage> insert_generated_image(Connection& conn, std::optional<std::string> url,
                                                    std::optional<std::string> prompt, std::string license_key) {
    GeneratedImage row{core::uuid_v4(), std::move(url), std::move(prompt), std::move(license_key)};
    if (auto inserted = execute(conn, insert_record(row)); !inserted) return core::fail(inserted.error());
    return row;
}

core::Result<GeneratedImage> save_ai_generated_image(Connection& conn, std::string_view url, std::string_view prompt) {
    auto system = load_system_row(conn);
    if (!system) return core::fail(system.error());
    std::string key = *system ? (*system)->license_key.value_or("") : "";
    std::replace(key.begin(), key.end(), '"', ' ');
    return insert_generated_image(conn, std::string(url), std::string(prompt), std::string(trimmed(key)));
}

core::Result<GeneratedImage> record_saved_image_file(Connection& conn, std::string_view file_name,
                                                     std::string_view prompt, std::string_view license_key) {
    // The record names a file of the images folder; a name that is not one plain file name would
    // point the row somewhere else.
    const bool plain = !file_name.empty() && file_name != "." && file_name != ".." &&
                       file_name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    if (!plain) return core::fail("Failed to insert into generated_images table: invalid file name");
    auto row = insert_generated_image(conn, std::string(kGeneratedImagesFolder) + std::string(file_name),
                                      std::string(prompt), std::string(license_key));
    if (!row) return core::fail("Failed to insert into generated_images table: " + row.error());
    return row;
}

core::Result<std::int64_t> delete_generated_image(Connection& conn, std::string_view id) {
    return execute(conn, Delete("generated_images").filter(eq(Column{"generated_images", "id"}, to_value(id))));
}

core::Result<std::int64_t> delete_generated_images(Connection& conn, const std::vector<std::string>& ids) {
    const auto delete_batch = [&](std::size_t from, std::size_t to) {
        std::vector<Value> values;
        values.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) values.push_back(to_value(ids[i]));
        return execute(conn,
                       Delete("generated_images").filter(in(Column{"generated_images", "id"}, std::move(values))));
    };
    if (ids.size() <= kIdsPerDelete) return delete_batch(0, ids.size());

    // More ids than one statement may bind: batches of one transaction, all or none.
    auto transaction = Transaction::begin_deferred(conn);
    if (!transaction) return core::fail(transaction.error());
    std::int64_t deleted = 0;
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerDelete) {
        auto batch = delete_batch(from, std::min(ids.size(), from + kIdsPerDelete));
        if (!batch) return core::fail(batch.error());
        deleted += *batch;
    }
    if (auto committed = transaction->commit(); !committed) return core::fail(committed.error());
    return deleted;
}

// ---- Chat copies ---------------------------------------------------------------------------------

core::Result<void> save_chat_copies(Connection& conn, const std::vector<ChatCopyMessage>& messages) {
    auto transaction = Transaction::begin_deferred(conn);
    if (!transaction) return core::fail(transaction.error());
    for (const auto& message : messages) {
        LlmChat row;
        row.id = message.id;
        if (message.role == "user") row.question = message.content;
        if (message.role == "assistant") row.answer = message.content;
        row.model = message.model;
        if (auto inserted = execute(conn, insert_record(row)); !inserted) return core::fail(inserted.error());
    }
    return transaction->commit();
}

// ---- Selected model ------------------------------------------------------------------------------

core::Result<void> save_selected_ai_model(Connection& conn, const SelectedAiModel& selection,
                                          std::string_view license_key) {
    static constexpr std::string_view kSql =
        "INSERT INTO selected_ai_model (model_id, model_name, provider, supports_vision, context_length, selected_at, "
        "license_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(model_id) DO UPDATE SET "
        "model_name = excluded.model_name, provider = excluded.provider, supports_vision = excluded.supports_vision, "
        "context_length = excluded.context_length, selected_at = excluded.selected_at, license_key = "
        "excluded.license_key";
    auto saved =
        conn.execute(kSql, {to_value(selection.model_id), to_value(selection.model_name), to_value(selection.provider),
                            to_value(selection.supports_vision), to_value(selection.context_length),
                            to_value(selection.selected_at), to_value(license_key)});
    if (!saved) return core::fail(saved.error());
    return {};
}

}  // namespace db
