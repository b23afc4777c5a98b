// The answer-sheet commands: importing files as sheets, bundles and their pages, the stored
// images, grading states, identification and matching, question results and the results of an
// assessment, thin over db/tables_ase_sheets.h, db/tables_ase_pages.h and db/rows_ase_sheets.h.
// Every command takes the current account key (the empty text when none); a sheet is reached only
// through its assessment's ownership check ("Answer sheet not found", "Assessment not found for
// current user"). Page writes are all or nothing: pages are read and normalised before any is
// stored, and a failure adds none.
//
//   ase_import_answer_sheet_from_path (assessmentId, sourcePath) -> [sheet], one per page.
//       Errors: "Failed to read file: ", those of document_to_page_images and db::import_answer_sheets.
//   ase_import_answer_sheet_from_wifi_upload (assessmentId, sourceFilePath, originalFilename) ->
//       [sheet]: a file as above, or a folder under "user/images" of PNG pages in name order.
//       Errors: "Failed to read uploaded file: ", "Uploaded file not found at <path>", "Failed to
//       read uploaded PDF pages: ", "Failed to read page image: ".
//   ase_get_image_base64 (path) -> [MIME type, base64]; only a relative path inside
//       "answer_sheet_eval" is read. Errors: "Failed to read image: not allowed", "Failed to read
//       image: <cause>".
//   ase_list_answer_sheets (assessmentId) -> [sheet] oldest first.
//   ase_set_sheet_processing_status (sheetId, processingStatus, errorMessage?) -> null.
//   ase_set_sheet_match (sheetId, studentId?, matchStatus, matchConfidence?, detectedTextJson?) -> null.
//   ase_save_question_results (sheetId, results, totalScore, maxScore, overallComment?,
//       originalTotal?) -> null; all or nothing.
//   ase_update_question_result (resultId, teacherOverrideScore?, teacherOverrideComment?) -> result.
//   ase_get_sheet_results (sheetId) -> {"sheet", "student", "questions"}.
//   ase_get_assessment_results (assessmentId) -> [{"sheet", "student", "questions"}].
//   ase_create_bundle (assessmentId, studentName?, rollNo?, label?, uploadMethod) -> sheet.
//   ase_add_bundle_pages_from_paths (sheetId, paths) -> [page]. Error: "Failed to read <path>: <cause>".
//   ase_add_bundle_page_base64 (sheetId, data) -> page. Error: "Invalid page data: ".
//   ase_list_bundles (assessmentId) -> [{"sheet", "pages"}].
//   ase_update_bundle (sheetId, studentName?, rollNo?) -> sheet.
//   ase_save_identification (sheetId, studentName?, rollNo?, confidence?, detectedTextJson?) -> sheet.
//   ase_clear_bundle_pages (sheetId) -> null.
//   ase_delete_bundle_page (pageId) -> null. Error: "Page not found".
//   ase_delete_bundle (sheetId) -> null.
//   ase_reset_interrupted (assessmentId) -> the number of sheets put back to "queued".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/tables_ase_sheets.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::answer_sheets {

// One question's marks as the grading sends them: snake_case keys, or the nine values as an array.
struct ResultInput : db::QuestionResultInput {
    static core::Result<ResultInput> from_json(const core::Json& json);
};

// The MIME type the bytes' signature tells; "image/png" when none is recognised.
std::string_view image_mime_type(std::string_view bytes);

core::Result<core::Json> ase_import_answer_sheet_from_path(const std::string& assessment_id,
                                                           const std::string& source_path, platform::AppHandle app,
                                                           db::PooledConnection conn, platform::DataFolder data);
core::Result<core::Json> ase_import_answer_sheet_from_wifi_upload(const std::string& assessment_id,
                                                                  const std::string& source_file_path,
                                                                  const std::string& original_filename,
                                                                  platform::AppHandle app, db::PooledConnection conn,
                                                                  platform::DataFolder data);
core::Result<core::Json> ase_get_image_base64(const std::string& path, platform::DataFolder data);
core::Result<core::Json> ase_list_answer_sheets(const std::string& assessment_id, platform::AppHandle app,
                                                db::PooledConnection conn);
core::Result<core::Json> ase_set_sheet_processing_status(const std::string& sheet_id,
                                                         const std::string& processing_status,
                                                         const std::optional<std::string>& error_message,
                                                         platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_set_sheet_match(const std::string& sheet_id, const std::optional<std::string>& student_id,
                                             const std::string& match_status,
                                             const std::optional<double>& match_confidence,
                                             const std::optional<std::string>& detected_text_json,
                                             platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_save_question_results(const std::string& sheet_id, const std::vector<ResultInput>& results,
                                                   double total_score, double max_score,
                                                   const std::optional<std::string>& overall_comment,
                                                   const std::optional<double>& original_total,
                                                   platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_update_question_result(const std::string& result_id,
                                                    const std::optional<double>& teacher_override_score,
                                                    const std::optional<std::string>& teacher_override_comment,
                                                    platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_get_sheet_results(const std::string& sheet_id, platform::AppHandle app,
                                               db::PooledConnection conn);
core::Result<core::Json> ase_get_assessment_results(const std::string& assessment_id, platform::AppHandle app,
                                                    db::PooledConnection conn);
core::Result<core::Json> ase_create_bundle(const std::string& assessment_id, const std::optional<std::string>& student_name,
                                           const std::optional<std::string>& roll_no,
                                           const std::optional<std::string>& label, const std::string& upload_method,
                                           platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_add_bundle_pages_from_paths(const std::string& sheet_id,
                                                         const std::vector<std::string>& paths,
                                                         platform::AppHandle app, db::PooledConnection conn,
                                                         platform::DataFolder data);
core::Result<core::Json> ase_add_bundle_page_base64(const std::string& sheet_id, const std::string& data_text,
                                                    platform::AppHandle app, db::PooledConnection conn,
                                                    platform::DataFolder data);
core::Result<core::Json> ase_list_bundles(const std::string& assessment_id, platform::AppHandle app,
                                          db::PooledConnection conn);
core::Result<core::Json> ase_update_bundle(const std::string& sheet_id, const std::optional<std::string>& student_name,
                                           const std::optional<std::string>& roll_no, platform::AppHandle app,
                                           db::PooledConnection conn);
core::Result<core::Json> ase_save_identification(const std::string& sheet_id,
                                                 const std::optional<std::string>& student_name,
                                                 const std::optional<std::string>& roll_no,
                                                 const std::optional<double>& confidence,
                                                 const std::optional<std::string>& detected_text_json,
                                                 platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_clear_bundle_pages(const std::string& sheet_id, platform::AppHandle app,
                                                db::PooledConnection conn, platform::DataFolder data);
core::Result<core::Json> ase_delete_bundle_page(const std::string& page_id, platform::AppHandle app,
                                                db::PooledConnection conn, platform::DataFolder data);
core::Result<core::Json> ase_delete_bundle(const std::string& sheet_id, platform::AppHandle app,
                                           db::PooledConnection conn, platform::DataFolder data);
core::Result<core::Json> ase_reset_interrupted(const std::string& assessment_id, platform::AppHandle app,
                                               db::PooledConnection conn);

}  // namespace handlers::answer_sheets
