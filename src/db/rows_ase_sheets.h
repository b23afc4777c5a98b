// Row records and read queries of answer sheets (`ase_answer_sheets`: one student script, a
// bundle of pages), their pages (`ase_sheet_pages`) and per-question results
// (`ase_question_results`), and the bundle and results objects the listing commands answer. The
// writes are in tables_ase_sheets.h and tables_ase_pages.h.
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
#include "db/rows_ase_assessments.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// One student script. `file_path` is its first page image (the empty text while it has none);
// `detected_text_json` is passed on as text.
struct AseAnswerSheet {
    std::string id;
    std::string assessment_id;
    std::optional<std::string> student_id;
    std::string file_path;
    std::optional<std::string> original_filename;
    std::string upload_method;
    std::string match_status;
    std::optional<double> match_confidence;
    std::optional<std::string> detected_text_json;
    std::string processing_status;
    std::optional<std::string> error_message;
    std::optional<double> total_score;
    std::optional<double> max_score;
    std::optional<std::string> annotated_image_path;
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<std::string> student_name;
    std::optional<std::string> roll_no;
    std::optional<std::string> overall_comment;
    std::optional<double> original_total;
};

template <>
struct RecordTraits<AseAnswerSheet> {
    static constexpr std::string_view table = "ase_answer_sheets";
    static constexpr auto fields = std::tuple{
        field("id", &AseAnswerSheet::id),
        field("assessment_id", &AseAnswerSheet::assessment_id),
        field("student_id", &AseAnswerSheet::student_id),
        field("file_path", &AseAnswerSheet::file_path),
        field("original_filename", &AseAnswerSheet::original_filename),
        field("upload_method", &AseAnswerSheet::upload_method),
        field("match_status", &AseAnswerSheet::match_status),
        field("match_confidence", &AseAnswerSheet::match_confidence),
        field("detected_text_json", &AseAnswerSheet::detected_text_json),
        field("processing_status", &AseAnswerSheet::processing_status),
        field("error_message", &AseAnswerSheet::error_message),
        field("total_score", &AseAnswerSheet::total_score),
        field("max_score", &AseAnswerSheet::max_score),
        field("annotated_image_path", &AseAnswerSheet::annotated_image_path),
        field("created_at", &AseAnswerSheet::created_at),
        field("updated_at", &AseAnswerSheet::updated_at),
        field("student_name", &AseAnswerSheet::student_name),
        field("roll_no", &AseAnswerSheet::roll_no),
        field("overall_comment", &AseAnswerSheet::overall_comment),
        field("original_total", &AseAnswerSheet::original_total),
    };
};

// One page image of a script, numbered from 1.
struct AseSheetPage {
    std::string id;
    std::string answer_sheet_id;
    std::int32_t page_no = 0;
    std::string file_path;
    Timestamp created_at;
};

template <>
struct RecordTraits<AseSheetPage> {
    static constexpr std::string_view table = "ase_sheet_pages";
    static constexpr auto fields = std::tuple{
        field("id", &AseSheetPage::id),
        field("answer_sheet_id", &AseSheetPage::answer_sheet_id),
        field("page_no", &AseSheetPage::page_no),
        field("file_path", &AseSheetPage::file_path),
        field("created_at", &AseSheetPage::created_at),
    };
};

// The marks of one question of a script, with the teacher's overrides.
struct AseQuestionResult {
    std::string id;
    std::string answer_sheet_id;
    std::string question_no;
    std::string status;
    double score = 0;
    double max_score = 0;
    std::optional<std::string> ai_comment;
    std::optional<double> mark_x;
    std::optional<double> mark_y;
    std::optional<double> teacher_override_score;
    std::optional<std::string> teacher_override_comment;
    Timestamp created_at;
    std::optional<std::int32_t> page_no;
    std::optional<double> original_score;
};

template <>
struct RecordTraits<AseQuestionResult> {
    static constexpr std::string_view table = "ase_question_results";
    static constexpr auto fields = std::tuple{
        field("id", &AseQuestionResult::id),
        field("answer_sheet_id", &AseQuestionResult::answer_sheet_id),
        field("question_no", &AseQuestionResult::question_no),
        field("status", &AseQuestionResult::status),
        field("score", &AseQuestionResult::score),
        field("max_score", &AseQuestionResult::max_score),
        field("ai_comment", &AseQuestionResult::ai_comment),
        field("mark_x", &AseQuestionResult::mark_x),
        field("mark_y", &AseQuestionResult::mark_y),
        field("teacher_override_score", &AseQuestionResult::teacher_override_score),
        field("teacher_override_comment", &AseQuestionResult::teacher_override_comment),
        field("created_at", &AseQuestionResult::created_at),
        field("page_no", &AseQuestionResult::page_no),
        field("original_score", &AseQuestionResult::original_score),
    };
};

// The twenty columns as keys, in table order.
void to_json(core::Json& out, const AseAnswerSheet& row);
// {"id", "answer_sheet_id", "page_no", "file_path", "created_at"}
void to_json(core::Json& out, const AseSheetPage& row);
// The fourteen columns as keys, in table order.
void to_json(core::Json& out, const AseQuestionResult& row);

// A script with its pages in page order: {"sheet", "pages"}.
struct AseBundle {
    AseAnswerSheet sheet;
    std::vector<AseSheetPage> pages;
};
void to_json(core::Json& out, const AseBundle& bundle);

// A script's results: {"sheet", "student" (null when unlinked or unreadable), "questions"}.
struct AseSheetResults {
    AseAnswerSheet sheet;
    std::optional<AseStudent> student;
    std::vector<AseQuestionResult> questions;
};
void to_json(core::Json& out, const AseSheetResults& results);

// ---- Sheets --------------------------------------------------------------------------------------

// The sheet with this id, or "Record not found".
core::Result<AseAnswerSheet> load_answer_sheet(Connection& conn, std::string_view id);
// The sheet read that starts a sheet command: the sheet ("Answer sheet not found" on any failure),
// then the ownership check on its assessment ("Assessment not found for current user").
core::Result<AseAnswerSheet> load_owned_answer_sheet(Connection& conn, std::string_view id, std::string_view account_key);
// The phone-scan server's read: the sheet only when it belongs to the scan's assessment; any
// failure answers "That answer sheet is not part of this scan."
core::Result<AseAnswerSheet> load_scan_sheet(Connection& conn, std::string_view id, std::string_view assessment_id);
// The assessment's sheets, oldest first. Fails with "List answer sheets failed: <cause>".
core::Result<std::vector<AseAnswerSheet>> list_answer_sheets(Connection& conn, std::string_view assessment_id);
core::Result<std::int64_t> count_answer_sheets(Connection& conn, std::string_view assessment_id);

// ---- Pages ---------------------------------------------------------------------------------------

// The sheet's pages by page number.
core::Result<std::vector<AseSheetPage>> list_sheet_pages(Connection& conn, std::string_view sheet_id);
// The pages of several sheets in one read, by page number; no ids, no pages.
core::Result<std::vector<AseSheetPage>> list_pages_of_sheets(Connection& conn, const std::vector<std::string>& sheet_ids);
// The page with this id, or "Record not found".
core::Result<AseSheetPage> load_sheet_page(Connection& conn, std::string_view id);
// The largest page number of the sheet; nothing when it has no page.
core::Result<std::optional<std::int32_t>> max_sheet_page_no(Connection& conn, std::string_view sheet_id);

// `ase_list_bundles`, after the ownership check: the assessment's sheets oldest first, each with
// its pages. Fails with "List answer sheets failed: " or "List pages failed: " and the cause.
core::Result<std::vector<AseBundle>> list_bundles(Connection& conn, std::string_view assessment_id);

// ---- Results -------------------------------------------------------------------------------------

// The sheet's results by question_no as text (1, 10, 2).
core::Result<std::vector<AseQuestionResult>> list_question_results(Connection& conn, std::string_view sheet_id);
// The result with this id, or "Record not found".
core::Result<AseQuestionResult> load_question_result(Connection& conn, std::string_view id);

// The results object of one sheet: its results ("List question results failed: <cause>") and its
// linked student (absent when unlinked or unreadable).
core::Result<AseSheetResults> sheet_results(Connection& conn, AseAnswerSheet sheet);
// `ase_get_assessment_results`, after the ownership check: one results object per sheet, oldest
// sheet first. Fails with "List answer sheets failed: " or "List question results failed: ".
core::Result<std::vector<AseSheetResults>> assessment_results(Connection& conn, std::string_view assessment_id);

}  // namespace db
