// The exam results export and the opening of an exported file.
#include "handlers/exams/results_export.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/store.h"
#include "handlers/exams/exam_sync.h"
#include "handlers/exams/local_exams.h"
#include "handlers/export/saved_exports.h"
#include "net/reason_phrase.h"
#include "platform/launcher.h"
#include "secure_store/account_key.h"

namespace handlers::exams {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string export_time(const std::optional<db::Timestamp>& value) {
    if (!value) return "N/A";
    return whole_seconds_text(*value, ' ');
}

std::string grade_of(double percentage) {
    if (percentage >= 90) return "A";
    if (percentage >= 80) return "B";
    if (percentage >= 70) return "C";
    if (percentage >= 60) return "D";
    return "F";
}

// A quoted text cell; text a spreadsheet would run as a formula is made inert with a leading "'".
std::string text_cell(std::string_view text) {
    std::string out = "\"";
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r')) {
        out += '\'';
    }
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The shortest decimal text that reads back as `value` (85.0 is "85").
std::string shortest(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string text_of(const core::Json& entry, const char* key, std::string_view fallback) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::string(fallback);
    return found->get<std::string>();
}

std::optional<double> number_of(const core::Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::string max_score_of(const core::Json& entry) {
    const auto found = entry.find("max_score");
    if (found == entry.end() || !found->is_number_integer()) return "100";
    return found->dump();
}

bool is_true(const core::Json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

std::string cells(std::initializer_list<std::string> values) {
    std::string line;
    for (const std::string& value : values) {
        if (!line.empty()) line += ',';
        line += value;
    }
    return line;
}

std::string detailed_line(const core::Json& e) {
    return cells({text_cell(text_of(e, "student_id", "N/A")), text_cell(text_of(e, "student_name", "Unknown")),
                  text_cell(text_of(e, "student_email", "")), shortest(number_of(e, "score").value_or(0)),
                  max_score_of(e), fmt::format("{:.2f}", number_of(e, "percentage").value_or(0)),
                  text_cell(text_of(e, "grade", "F")), text_cell(text_of(e, "feedback", "")),
                  text_cell(text_of(e, "status", "submitted")), text_cell(text_of(e, "graded_by", "N/A")),
                  text_cell(text_of(e, "graded_at", "N/A")), text_cell(text_of(e, "created_at", "N/A"))});
}

std::string summary_line(const core::Json& e) {
    return cells({text_cell(text_of(e, "student_name", "Unknown")), text_cell(text_of(e, "student_email", "")),
                  shortest(number_of(e, "score").value_or(0)), max_score_of(e),
                  fmt::format("\"{:.2f}%\"", number_of(e, "percentage").value_or(0)),
                  text_cell(text_of(e, "grade", "F")), text_cell(text_of(e, "feedback", "")),
                  is_true(e, "is_late") ? "Yes" : "No", text_cell(text_of(e, "graded_at", "N/A"))});
}

std::vector<std::string> summary_block(const core::Json& entries, const std::string& title) {
    std::size_t graded = 0;
    std::size_t late = 0;
    std::vector<double> scores;
    for (const core::Json& e : entries) {
        const auto status = e.find("status");
        if (status != e.end() && status->is_string() && status->get<std::string>() == "graded") ++graded;
        if (is_true(e, "is_late")) ++late;
        if (auto score = number_of(e, "score")) scores.push_back(*score);
    }
    std::vector<std::string> lines{"", "EXAM SUMMARY",
                                   "\"Exam Title\"," + text_cell(title),
                                   "\"Total Submissions\"," + std::to_string(entries.size()),
                                   "\"Graded Submissions\"," + std::to_string(graded),
                                   "\"Pending Submissions\"," + std::to_string(entries.size() - graded),
                                   "\"Late Submissions\"," + std::to_string(late)};
    if (!scores.empty()) {
        double sum = 0;
        for (const double s : scores) sum += s;
        lines.push_back("\"Average Score\"," + fmt::format("{:.2f}", sum / static_cast<double>(scores.size())));
        lines.push_back("\"Highest Score\"," + shortest(*std::ranges::max_element(scores)));
        lines.push_back("\"Lowest Score\"," + shortest(*std::ranges::min_element(scores)));
    }
    return lines;
}

std::string safe_name_part(std::string_view text) {
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isalnum(c)) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out += '_';
        }
    }
    return out;
}

// The backend's entries of the exam, voided ones dropped; a failure's text otherwise.
core::Result<core::Json> fetch_backend_entries(const api::BackendClient& client, const std::string& exam_id,
                                               const std::string& license_key) {
    api::BackendRequest request;
    request.path = "/exams/" + core::percent_encode(exam_id) + "/submissions";
    request.query = {{"license_key", license_key}};
    const auto reply = client.send(request);
    if (!reply) return core::fail("Failed to fetch backend submissions: " + reply.error().cause);
    if (!reply->success()) return core::fail("Backend API error: " + net::status_text(reply->status()));
    auto parsed = core::parse_json(reply->body);
    if (!parsed) return core::fail("Failed to parse backend response: " + parsed.error());
    const auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
    if (!parsed->is_object() || data == parsed->end() || !data->is_array()) {
        return core::fail("Invalid backend response format");
    }
    core::Json kept = core::Json::array();
    for (const core::Json& entry : *data) {
        const bool voided = entry.is_object() && text_of(entry, "status", "") == "voided";
        if (!voided) kept.push_back(entry);
    }
    return kept;
}

std::string email_of(const core::Json& entry) { return entry.is_object() ? text_of(entry, "student_email", "") : ""; }

}  // namespace

core::Json local_entry(const db::LocalExamSubmission& row, int max_score) {
    const std::string& email = row.student_email;
    const double score = row.score ? static_cast<double>(*row.score) : 0.0;
    const double percentage = max_score > 0 ? score / max_score * 100.0 : 0.0;
    return core::Json{
        {"student_id", email.substr(0, email.find('@'))},
        {"student_name", row.student_name && !row.student_name->empty() ? *row.student_name : "Unknown Student"},
        {"student_email", email},
        {"score", score},
        {"max_score", max_score},
        {"percentage", percentage},
        {"grade", grade_of(percentage)},
        {"feedback", row.feedback.value_or("")},
        {"is_late", row.is_late.value_or(false)},
        {"status", row.status && !row.status->empty() ? *row.status : "submitted"},
        {"submitted_at", export_time(row.submitted_at)},
        {"graded_at", export_time(row.graded_at)},
        {"graded_by", row.graded_by.value_or("N/A")},
        {"created_at", export_time(row.created_at)},
    };
}

std::string results_csv(const core::Json& entries, const std::string& format, const std::string& title) {
    std::vector<std::string> lines;
    const bool detailed = format == "detailed";
    lines.emplace_back(detailed ? "Student ID,Student Name,Student Email,Score,Max Score,Percentage,Grade,Feedback,"
                                  "Status,Graded By,Graded At,Created At"
                                : "Student Name,Student Email,Score,Max Score,Percentage,Grade,Feedback,Submitted "
                                  "Late,Graded At");
    static const core::Json kEmpty = core::Json::object();
    for (const core::Json& entry : entries) {
        const core::Json& e = entry.is_object() ? entry : kEmpty;
        lines.push_back(detailed ? detailed_line(e) : summary_line(e));
    }
    if (!detailed) std::ranges::move(summary_block(entries, title), std::back_inserter(lines));
    std::string out(kBom);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string export_file_name(const std::string& title, const std::string& format, db::Timestamp now) {
    return safe_name_part(title) + "_" + safe_name_part(format) + "_results_" +
           whole_seconds_text(now, ' ').substr(0, 10) + ".csv";
}

core::Result<core::Json> export_results(db::Connection& conn, const std::string& exam_id, const std::string& format,
                                        const ExportContext& context) {
    auto exam = db::load_local_exam(conn, exam_id);
    if (!exam) return core::fail("Failed to check local exam: " + exam.error());
    const std::string title = *exam ? (*exam)->title : "Unknown Exam";
    const int max_score = *exam ? (*exam)->max_score : 100;
    core::print_line("📚 Export: Exam title: " + title + ", max score: " + std::to_string(max_score));

    auto rows = db::load_exam_submissions_for_export(conn, exam_id);
    if (!rows) return core::fail(rows.error());
    core::Json entries = core::Json::array();
    for (const auto& row : *rows) entries.push_back(local_entry(row, max_score));
    core::print_line("📊 Export: Found " + std::to_string(entries.size()) + " local submissions");

    if (context.online && context.online()) {
        core::print_line("🌐 Export: Online - fetching backend data...");
        auto backend = fetch_backend_entries(context.client, exam_id, context.license_key);
        if (!backend) {
            core::print_line("⚠️ Export: Failed to fetch backend data: " + backend.error());
        } else {
            core::print_line("📊 Export: Found " + std::to_string(backend->size()) + " backend submissions");
            for (core::Json& entry : *backend) {
                const std::string email = email_of(entry);
                const bool known = std::ranges::any_of(entries, [&](const core::Json& e) { return email_of(e) == email; });
                if (!known) entries.push_back(std::move(entry));
            }
        }
    } else {
        core::print_line("📱 Export: Offline - using local data only");
    }

    const std::string csv = results_csv(entries, format, title);
    if (!context.downloads) return core::fail("Could not determine home directory");
    const std::string filename = export_file_name(title, format, context.now);
    const std::filesystem::path path = *context.downloads / filename;
    core::print_line("💾 Export: Saving to: " + path.string());
    if (auto written = core::write_file_atomic(path, csv); !written) {
        return core::fail("Failed to write CSV file: " + written.error());
    }
    core::print_line("✅ Export: File saved successfully");
    const std::size_t count = entries.size();
    return core::Json{{"success", true},
                      {"file_path", path.string()},
                      {"filename", filename},
                      {"submissions_count", count},
                      {"message", "Export successful! " + std::to_string(count) + " submissions exported."}};
}

core::Result<core::Json> export_exam_results(platform::AppHandle app, const std::string& exam_id,
                                             const std::string& format) {
    core::print_line("📤 Export: Starting export for exam: " + exam_id + ", format: " + format);
    auto key = secure_store::lookup_account_key(app);
    if (!key) return core::fail(key.error());
    ExportContext context{*key, db::utc_now(), exporter::downloads_folder(), [app] { return backend_online(app); },
                          exam_backend_client()};
    return db::with_connection(
        [&](db::Connection& conn) { return export_results(conn, exam_id, format, context); });
}

core::Result<std::string> open_exported_file(const std::string& file_path) {
    core::print_line(" Opening exported file: " + file_path);
    // Only documents: an existing regular file (no link, folder or program is handed on).
    std::error_code error;
    if (!std::filesystem::is_regular_file(file_path, error)) return core::fail("Failed to open file on Linux: not allowed");
    if (auto allowed = platform::check_open_target(file_path); !allowed) {
        return core::fail("Failed to open file on Linux: " + allowed.error());
    }
    if (auto opened = platform::open_with_default_handler(file_path); !opened) {
        return core::fail("Failed to open file on Linux: " + opened.error());
    }
    return std::string("File opened successfully");
}

}  // namespace handlers::exams
