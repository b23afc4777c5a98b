// The AI usage commands: the page logs each AI interaction it completed (the native side measures
// nothing itself), lists and clears a user's logs of a project, computes the usage report of a
// user and project from the logs, and freezes that report into an exam submission.
//
// Every figure comes from the logs as the page sent them. Costs are held in single precision and
// answered as their double widening (a cost of 0.1 reads 0.10000000149011612); token totals and
// counters saturate at the bounds of a 32-bit signed integer instead of wrapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/rows_ai_usage.h"
#include "db/tables_ai_usage.h"

namespace handlers::ai_usage {

// The argument "input" of `log_ai_usage`: an object keyed by the snake_case field names of
// db::AiUsageLogInput, or an array of its 14 values in field order. A missing required field fails
// with "missing field `<name>`", an array of another length with the reader's text ending
// "struct AIUsageLogInput with 14 elements", a value of the wrong type with the reader's type error.
struct AiUsageLogArgument : db::AiUsageLogInput {
    static core::Result<AiUsageLogArgument> from_json(const core::Json& json);
};

// A log row as the page sees it: the 16 columns in table order, cost_estimate widened from single
// precision, created_at "YYYY-MM-DDTHH:MM:SS" with the stored fraction when there is one.
core::Json log_row_json(const db::AiUsageLog& row);

// log_ai_usage (input): stores the log and, when it names a project, folds it into the summary of
// its user and project. Answers the log's id. Errors: "Failed to log AI usage: <e>",
// "Failed to query summary: <e>", "Failed to create summary: <e>", "Failed to update summary: <e>".
core::Result<std::string> log_ai_usage(const AiUsageLogArgument& input, db::PooledConnection conn);

// get_ai_usage_logs (projectIdParam, userEmailParam, limit?): the project's logs, of that e-mail
// only when it is not empty, newest first; a limit of 0 answers none, a negative one all.
// Error: "Failed to get logs: <e>".
core::Result<core::Json> get_ai_usage_logs(const std::string& project_id, const std::string& user_email,
                                           std::optional<std::int64_t> limit, db::PooledConnection conn);

// clear_project_ai_usage (projectIdParam, userEmailParam): deletes the logs and the summary of that
// project and e-mail (an empty e-mail matches only logs with the empty e-mail). Answers the number
// of logs deleted. Errors: "Failed to delete logs: <e>", "Failed to delete summary: <e>".
core::Result<std::int64_t> clear_project_ai_usage(const std::string& project_id, const std::string& user_email,
                                                  db::PooledConnection conn);

// The usage report of one user and project, computed from its logs in the order they were logged
// (both ids always compared, also when empty). As JSON, in this key order: project_id,
// project_name, user_email, license_key, text_generation_count, vision_count,
// image_generation_count, total_interactions, total_tokens, total_cost, models_used (first seen
// first), usage_breakdown (one entry per usage type, model and provider, first seen first), and
// first_usage / last_usage ("YYYY-MM-DD HH:MM:SS" of the first and the last log, null without logs).
// Error: "Failed to get logs: <e>".
core::Result<core::Json> build_ai_usage_report(db::Connection& conn, std::string_view project_id,
                                               std::string_view user_email);

// get_ai_usage_report (projectIdParam, userEmailParam): build_ai_usage_report.
core::Result<core::Json> get_ai_usage_report(const std::string& project_id, const std::string& user_email,
                                             db::PooledConnection conn);

// save_exam_ai_usage_report (examIdParam, submissionIdParam?, projectIdParam, userEmailParam,
// licenseKeyParam): stores the report (with image_generation_count before vision_count, total_cost
// null when not finite) and the logs of the project (of that e-mail only when it is not empty,
// newest first), with its one-line summary, as a new exam report row. Answers the row's id.
// Errors: "Failed to get logs: <e>", "Failed to serialize report: <e>",
// "Failed to save exam report: <e>"; nothing is stored when the logs cannot be read.
core::Result<std::string> save_exam_ai_usage_report(const std::string& exam_id,
                                                    const std::optional<std::string>& submission_id,
                                                    const std::string& project_id, const std::string& user_email,
                                                    const std::string& license_key, db::PooledConnection conn);

// get_exam_ai_usage_report (reportId): the stored report text, unparsed. Errors: "Report not
// found", "Failed to get exam report: <e>".
core::Result<std::string> get_exam_ai_usage_report(const std::string& report_id, db::PooledConnection conn);

}  // namespace handlers::ai_usage
