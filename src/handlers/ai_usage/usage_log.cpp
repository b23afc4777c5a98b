// Logging AI usage, listing a user's logs of a project and clearing them.
#include "handlers/ai_usage/ai_usage.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "db/sqlite.h"

namespace handlers::ai_usage {

core::Result<AiUsageLogArgument> AiUsageLogArgument::from_json(const core::Json& json) {
    core::RecordReader reader(json, "AIUsageLogInput", 14);
    AiUsageLogArgument out;
    // The chain follows the field order of the record, which the array form relies on: swapping
    // two calls would put an array's values into the wrong fields. A field added here must also
    // raise the 14 given to the reader.
    reader.field("user_email", out.user_email)
        .field("license_key", out.license_key)
        .field("project_id", out.project_id)
        .field("project_name", out.project_name)
        .field("usage_type", out.usage_type)
        .field("model", out.model)
        .field("provider", out.provider)
        .field("prompt", out.prompt)
        .field("response_length", out.response_length)
        .field("tokens_used", out.tokens_used)
        .field("cost_estimate", out.cost_estimate)
        .field("success", out.success)
        .field("error_message", out.error_message)
        .field("metadata", out.metadata);
    return reader.finish(std::move(out));
}

// Starts from the record's general JSON form and replaces only the cost, and only when the row has
// one; a missing cost stays as the record form wrote it.
core::Json log_row_json(const db::AiUsageLog& row) {
    core::Json out = row;
    // The record form writes a float as its shortest text; the page is answered the stored value
    // itself, widened to a double, as the report figures are.
    if (row.cost_estimate) out["cost_estimate"] = static_cast<double>(*row.cost_estimate);
    return out;
}

core::Result<std::string> log_ai_usage(const AiUsageLogArgument& input, db::PooledConnection conn) {
    return db::log_ai_usage(*conn, input);
}

core::Result<core::Json> get_ai_usage_logs(const std::string& project_id, const std::string& user_email,
                                           std::optional<std::int64_t> limit, db::PooledConnection conn) {
    // The optional limit is passed on untouched, so its special cases are settled by the query.
    core::Result<std::vector<db::AiUsageLog>> rows = db::load_ai_usage_logs(*conn, project_id, user_email, limit);
    if (!rows) return core::fail(std::move(rows.error()));
    core::Json out = core::Json::array();
    // Rows keep the query's order, and each goes through log_row_json so that costs read the same
    // as in the report.
    for (const db::AiUsageLog& row : *rows) out.push_back(log_row_json(row));
    return out;
}

core::Result<std::int64_t> clear_project_ai_usage(const std::string& project_id, const std::string& user_email,
                                                  db::PooledConnection conn) {
    return db::clear_project_ai_usage(*conn, project_id, user_email);
}

}  // namespace handlers::ai_usage
