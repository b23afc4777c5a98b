// The exam results export: the exam's local submissions (status set and not "voided", newest
// first) and, when the machine is online, the backend's submissions of that exam whose e-mail no
// earlier entry has (backend entries with status "voided" dropped), written as a CSV file (UTF-8
// with a byte-order mark, "\n" between lines, none after the last) into the Downloads folder of the
// user's home folder through the atomic writer. "detailed" gives twelve columns; any other format
// the summary table and an exam summary block. A second command opens such a file.
//
// Text cells from the data are quoted with inner quotes doubled, and one that begins with "=",
// "+", "-", "@", a tab or a carriage return gets a leading "'" so no spreadsheet runs it; cells
// formatted from numbers are written bare. "Highest Score" and "Lowest Score" are the true
// maximum and minimum of the numeric scores.
//
//   export_exam_results (examId, format) -> {"success": true, "file_path", "filename",
//       "submissions_count", "message": "Export successful! <n> submissions exported."}. Errors:
//       the account lookup's text, "Failed to check local exam: <e>", "Failed to load local
//       submissions: <e>", "Could not determine home directory", "Failed to write CSV file: <e>".
//       A failed backend fetch is only printed; the export goes on with the local entries.
//   open_exported_file (filePath) -> "File opened successfully", after handing an existing regular
//       file without execute bits to the desktop's opener. Error: "Failed to open file on Linux:
//       <reason>" (a missing path, a folder or a program among them: "not allowed").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/rows_exams.h"
#include "db/sqlite.h"
#include "db/timestamp.h"
#include "handlers/api/backend_client.h"
#include "platform/shell.h"

namespace handlers::exams {

// The entry of one local submission for an exam of `max_score`.
core::Json local_entry(const db::LocalExamSubmission& row, int max_score);

// The CSV bytes (byte-order mark first) of `entries` in the layout of `format`.
std::string results_csv(const core::Json& entries, const std::string& format, const std::string& title);

// "<title>_<format>_results_<YYYY-MM-DD>.csv", each character of title and format that is not a
// letter or digit of any script replaced by "_"; the date of `now` (UTC).
std::string export_file_name(const std::string& title, const std::string& format, db::Timestamp now);

// Everything the export needs besides the store, so tests can fix the clock and the folder.
struct ExportContext {
    std::string license_key;
    db::Timestamp now;
    std::optional<std::filesystem::path> downloads;  // nothing: the home folder is not known
    std::function<bool()> online;
    api::BackendClient client;
};

core::Result<core::Json> export_results(db::Connection& conn, const std::string& exam_id, const std::string& format,
                                        const ExportContext& context);

core::Result<core::Json> export_exam_results(platform::AppHandle app, const std::string& exam_id,
                                             const std::string& format);
core::Result<std::string> open_exported_file(const std::string& file_path);

}  // namespace handlers::exams
