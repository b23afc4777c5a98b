// The usage report of a user and project, computed afresh from its logs, and the exam copy of it.
#include "handlers/ai_usage/ai_usage.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/rows_exams.h"
#include "db/tables_exams.h"
#include "db/timestamp.h"

namespace handlers::ai_usage {
namespace {

// Adds without wrapping: a sum past a bound of int32 stays at that bound.
std::int32_t saturating_add(std::int32_t total, std::int64_t amount) {
    // The sum is formed in 64 bits, where two 32-bit values cannot overflow, and clamped
    // afterwards: 2147483647 + 1 gives 2147483648, which is cut back to 2147483647. Clamping
    // happens at each addition, so a later negative amount counts down from the bound.
    const std::int64_t sum = std::int64_t{total} + amount;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

// "YYYY-MM-DD HH:MM:SS": the stored wall-clock time without its fraction.
std::string report_time(db::Timestamp value) { return db::to_store_text(value).substr(0, 19); }

// A single-precision figure as JSON: its double widening, null when it is not a finite number.
core::Json cost_json(float cost) {
    // JSON has no number for infinity or NaN, so such a cost becomes null.
    if (!std::isfinite(cost)) return nullptr;
    return static_cast<double>(cost);
}

// The totals of one combination of usage type, model and provider. New entries are created by
// listing the first three members by position, so their order here must not change.
struct UsageStat {
    std::string usage_type;
    std::string model;
    std::string provider;
    std::int32_t count = 0;
    std::int32_t total_tokens = 0;
    float total_cost = 0.0F;
};

// The running figures while the logs are walked, and the source of both the page's report and the
// exam's document. Without logs the counters stay zero, and the optional members stay empty and
// turn into null.
struct UsageReport {
    std::string project_id;
    std::optional<std::string> project_name;
    std::string user_email;
    std::string license_key;
    std::int32_t text_generation_count = 0;
    std::int32_t vision_count = 0;
    std::int32_t image_generation_count = 0;
    std::int32_t total_interactions = 0;
    std::int32_t total_tokens = 0;
    float total_cost = 0.0F;
    std::vector<std::string> models_used;    // first seen first
    std::vector<UsageStat> usage_breakdown;  // first seen first
    std::optional<std::string> first_usage;
    std::optional<std::string> last_usage;
};

// Expects logs already limited to this project and e-mail and ordered from oldest to newest; it
// checks neither. The ids are copied from the arguments, so they are present even in a report
// without logs.
UsageReport compute_report(std::string_view project_id, std::string_view user_email,
                           const std::vector<db::AiUsageLog>& logs) {
    UsageReport report;
    report.project_id = std::string(project_id);
    report.user_email = std::string(user_email);
    // The lines after the loop read the first and last log, which an empty list does not have.
    if (logs.empty()) return report;

    for (const db::AiUsageLog& log : logs) {
        // A log of any other type raises none of these three counters but still counts in the
        // interactions, tokens, cost and breakdown, so the three can add up to less than the
        // total. The success flag is not looked at: failed interactions count as well.
        if (log.usage_type == "text_generation") {
            report.text_generation_count = saturating_add(report.text_generation_count, 1);
        } else if (log.usage_type == "vision") {
            report.vision_count = saturating_add(report.vision_count, 1);
        } else if (log.usage_type == "image_generation") {
            report.image_generation_count = saturating_add(report.image_generation_count, 1);
        }
        // Missing tokens or costs count as zero, so the log still adds an interaction.
        const std::int32_t tokens = log.tokens_used.value_or(0);
        const float cost = log.cost_estimate.value_or(0.0F);
        report.total_interactions = saturating_add(report.total_interactions, 1);
        report.total_tokens = saturating_add(report.total_tokens, tokens);
        // Summed in single precision, so rounding can depend on the order of the logs. One
        // infinite or NaN cost leaves the total not finite, and cost_json then answers null.
        report.total_cost += cost;

        bool model_seen = false;
        // Models are compared by exact name, without the trimming done for the dashboard, and
        // regardless of provider: model m used through providers p and q is listed once here but
        // gets two entries in the breakdown.
        for (const std::string& model : report.models_used) model_seen = model_seen || model == log.model;
        if (!model_seen) report.models_used.push_back(log.model);

        // Points into the vector and is used only within this pass; appending an entry may move
        // the others, so it must not be kept for the next log.
        UsageStat* stat = nullptr;
        for (UsageStat& entry : report.usage_breakdown) {
            if (entry.usage_type == log.usage_type && entry.model == log.model && entry.provider == log.provider) {
                stat = &entry;
                break;
            }
        }
        if (stat == nullptr)
            stat = &report.usage_breakdown.emplace_back(UsageStat{log.usage_type, log.model, log.provider});
        stat->count = saturating_add(stat->count, 1);
        stat->total_tokens = saturating_add(stat->total_tokens, tokens);
        stat->total_cost += cost;
    }
    // The licence key and project name come from the oldest log, even when later logs carry
    // different ones.
    report.license_key = logs.front().license_key;
    report.project_name = logs.front().project_name;
    report.first_usage = report_time(logs.front().created_at);
    report.last_usage = report_time(logs.back().created_at);
    return report;
}

// Both branches are spelled out as Json, because the two sides of the conditional need a common
// type.
core::Json optional_text(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

core::Json breakdown_json(const std::vector<UsageStat>& stats) {
    core::Json out = core::Json::array();
    for (const UsageStat& stat : stats) {
        out.push_back(core::Json{{"usage_type", stat.usage_type},
                                 {"model", stat.model},
                                 {"provider", stat.provider},
                                 {"count", stat.count},
                                 {"total_tokens", stat.total_tokens},
                                 {"total_cost", cost_json(stat.total_cost)}});
    }
    return out;
}

core::Json report_json(const UsageReport& report) {
    return core::Json{{"project_id", report.project_id},
                      {"project_name", optional_text(report.project_name)},
                      {"user_email", report.user_email},
                      {"license_key", report.license_key},
                      {"text_generation_count", report.text_generation_count},
                      {"vision_count", report.vision_count},
                      {"image_generation_count", report.image_generation_count},
                      {"total_interactions", report.total_interactions},
                      {"total_tokens", report.total_tokens},
                      {"total_cost", cost_json(report.total_cost)},
                      {"models_used", report.models_used},
                      {"usage_breakdown", breakdown_json(report.usage_breakdown)},
                      {"first_usage", optional_text(report.first_usage)},
                      {"last_usage", optional_text(report.last_usage)}};
}

// Shorter than log_row_json: the e-mail, licence key, project id, project name and metadata are
// left out, and the time has a space instead of "T" and no fraction. A cost that is missing and
// one that is not finite both read null.
core::Json frozen_log_json(const db::AiUsageLog& log) {
    return core::Json{{"id", optional_text(log.id)},
                      {"usage_type", log.usage_type},
                      {"model", log.model},
                      {"provider", log.provider},
                      {"prompt", optional_text(log.prompt)},
                      {"response_length", log.response_length ? core::Json(*log.response_length) : core::Json(nullptr)},
                      {"tokens_used", log.tokens_used ? core::Json(*log.tokens_used) : core::Json(nullptr)},
                      {"cost_estimate", log.cost_estimate ? cost_json(*log.cost_estimate) : core::Json(nullptr)},
                      {"success", log.success},
                      {"error_message", optional_text(log.error_message)},
                      {"created_at", report_time(log.created_at)}};
}

// The document an exam keeps: the report's figures (image generation before vision) and the logs.
core::Json exam_document(const UsageReport& report, const std::vector<db::AiUsageLog>& logs) {
    // The logs keep the order they are passed in. The exam, submission, e-mail, licence key and
    // project id are not part of this document; they are stored beside it as columns of the row.
    core::Json frozen_logs = core::Json::array();
    for (const db::AiUsageLog& log : logs) frozen_logs.push_back(frozen_log_json(log));
    return core::Json{{"text_generation_count", report.text_generation_count},
                      {"image_generation_count", report.image_generation_count},
                      {"vision_count", report.vision_count},
                      {"total_interactions", report.total_interactions},
                      {"total_tokens", report.total_tokens},
                      {"total_cost", cost_json(report.total_cost)},
                      {"models_used", report.models_used},
                      {"usage_breakdown", breakdown_json(report.usage_breakdown)},
                      {"first_usage", optional_text(report.first_usage)},
                      {"last_usage", optional_text(report.last_usage)},
                      {"logs", std::move(frozen_logs)}};
}

// Shared by the page's report and the exam copy, so both compute their figures from the same query
// in the same way. A store error is passed on with its text unchanged.
core::Result<UsageReport> load_report(db::Connection& conn, std::string_view project_id, std::string_view user_email) {
    core::Result<std::vector<db::AiUsageLog>> logs = db::load_report_ai_usage_logs(conn, project_id, user_email);
    if (!logs) return core::fail(std::move(logs.error()));
    return compute_report(project_id, user_email, *logs);
}

}  // namespace

// Works on a borrowed connection, so a caller that already holds one can use it without taking
// another from the pool.
core::Result<core::Json> build_ai_usage_report(db::Connection& conn, std::string_view project_id,
                                               std::string_view user_email) {
    core::Result<UsageReport> report = load_report(conn, project_id, user_email);
    if (!report) return core::fail(std::move(report.error()));
    return report_json(*report);
}

core::Result<core::Json> get_ai_usage_report(const std::string& project_id, const std::string& user_email,
                                             db::PooledConnection conn) {
    return build_ai_usage_report(*conn, project_id, user_email);
}

core::Result<std::string> save_exam_ai_usage_report(const std::string& exam_id,
                                                    const std::optional<std::string>& submission_id,
                                                    const std::string& project_id, const std::string& user_email,
                                                    const std::string& license_key, db::PooledConnection conn) {
    // The figures come first and the list of logs is read separately below. Both reads and the
    // serialization must succeed before the row is inserted, so a failure in any of them stores
    // nothing.
    core::Result<UsageReport> report = load_report(*conn, project_id, user_email);
    if (!report) return core::fail(std::move(report.error()));
    // The frozen logs filter by e-mail only when one is given, while the figures always compare
    // it: with an empty e-mail the figures cover the logs without an e-mail and the list the whole
    // project.
    core::Result<std::vector<db::AiUsageLog>> logs =
        db::load_ai_usage_logs(*conn, project_id, user_email, std::nullopt);
    if (!logs) return core::fail(std::move(logs.error()));

    std::string report_data;
    // dump() throws when a text is not valid UTF-8, which a logged prompt or error message might
    // be; the exception is turned into an ordinary error result here.
    try {
        report_data = exam_document(*report, *logs).dump();
    } catch (const core::Json::exception& error) {
        return core::fail(std::string("Failed to serialize report: ") + error.what());
    }
    // The same figures as in the document, gathered for the one-line summary. The cost is passed
    // as a plain double, without the null that cost_json puts in for a value that is not finite.
    const db::AiUsageTotals totals{.total_interactions = report->total_interactions,
                                   .text_generation = report->text_generation_count,
                                   .vision = report->vision_count,
                                   .image_generation = report->image_generation_count,
                                   .total_tokens = report->total_tokens,
                                   .total_cost = static_cast<double>(report->total_cost)};
    // The licence key stored in the row is the caller's argument, not the one compute_report took
    // from the oldest log. The document text is moved into the row and must not be used
    // afterwards.
    const db::NewExamAiUsageReport row{.exam_id = exam_id,
                                       .submission_id = submission_id,
                                       .user_email = user_email,
                                       .license_key = license_key,
                                       .project_id = project_id,
                                       .report_data = std::move(report_data),
                                       .summary = db::ai_usage_summary_line(totals)};
    core::Result<std::string> id = db::insert_exam_ai_usage_report(*conn, row);
    // The prefix is added here, while errors from the two log queries above are returned with the
    // text they came with.
    if (!id) return core::fail("Failed to save exam report: " + id.error());
    return id;
}

core::Result<std::string> get_exam_ai_usage_report(const std::string& report_id, db::PooledConnection conn) {
    core::Result<db::ExamAiUsageReport> row = db::load_exam_ai_usage_report(*conn, report_id);
    if (!row) return core::fail(std::move(row.error()));
    // The stored text is handed over exactly as it was saved, so a report keeps its figures even
    // if the logs behind it are cleared later. Moving it out of the local row avoids copying the
    // document.
    return std::move(row->report_data);
}

}  // namespace handlers::ai_usage
