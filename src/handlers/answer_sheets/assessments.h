// The assessment, roster and answer-key commands of answer-sheet evaluation, thin over
// db/tables_ase_assessments.h and db/tables_ase_keys.h. Every command takes the current account
// key (the empty text when none) and reaches only that account's assessments: another account's,
// like a missing one, answers "Assessment not found for current user".
//
//   ase_create_assessment (name, subject?, className?, division?, maxScore, aiProvider, aiModel,
//       instructions?, groupId?, groupName?, mode?) -> the assessment. Errors: "Assessment name is
//       required", "Invalid ai_provider: <p>", "Insert assessment failed: ", "Fetch assessment failed: ".
//   ase_list_assessments () -> [assessment + student_count, answer_sheet_count, has_answer_key].
//       Error: "List assessments failed: ".
//   ase_update_assessment (id, name?, subject?, className?, division?, maxScore?, aiProvider?,
//       aiModel?, status?, instructions?) -> the assessment; all or nothing. Errors: "Assessment
//       name cannot be empty", "Update <column> failed: ", "Fetch assessment failed: ".
//   ase_delete_assessment (id) -> null; its roster, key, sheets, pages, results and folder go.
//       Error: "Delete assessment failed: ".
//   ase_add_student (assessmentId, fullName, rollNo?, className?, division?) -> the student.
//       Errors: "Student full name is required", "Insert student failed: ", "Fetch student failed: ".
//   ase_bulk_add_students (assessmentId, students: [StudentInput]) -> {"added", "errors"}.
//   ase_update_student (id, fullName?, rollNo?, className?, division?) -> the student; all or
//       nothing. Errors: "Student not found", "Student full name cannot be empty", "Update
//       <column> failed: ", "Fetch student failed: ".
//   ase_delete_student (id) -> null. Errors: "Student not found", "Delete student failed: ".
//   ase_list_students (assessmentId) -> [student] by full name. Error: "List students failed: ".
//   ase_save_answer_key (assessmentId, sourcePath) -> the new key: a PDF one PNG page per page
//       ("pdf"), a photo one JPEG ("image"); a failure keeps the old key. Errors: "Failed to read
//       file: ", those of document_to_page_images (page_images.h) and of db::save_answer_key.
//   ase_get_answer_key (assessmentId) -> the key or null. Error: "Get answer key failed: ".
//   ase_update_answer_key_rubric (id, questionRubricJson) -> the key. Errors: "Answer key not
//       found", "Update rubric failed: ", "Fetch answer key failed: ".
//   ase_save_answer_key_pages (assessmentId, pagesBase64) -> the new "pdf" key of the pages
//       normalised. Errors: "The answer key has no pages", "Invalid page data: ", "Not a
//       readable image: ", "Failed to save page: " and those of db::save_answer_key.
//   ase_save_answer_key_text (assessmentId, text, replace) -> the key. Errors: "The answer key is
//       empty.", "Get answer key failed: ", "Save answer key text failed: ", "Fetch answer key failed: ".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/tables_ase_assessments.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::answer_sheets {

// One row of a roster: {"full_name", "roll_no"?, "class_name"?, "division"?}, or the four values
// as an array.
struct StudentInput : db::NewStudent {
    static core::Result<StudentInput> from_json(const core::Json& json);
};

core::Result<core::Json> ase_create_assessment(const std::string& name, const std::optional<std::string>& subject,
                                               const std::optional<std::string>& class_name,
                                               const std::optional<std::string>& division, double max_score,
                                               const std::string& ai_provider, const std::string& ai_model,
                                               const std::optional<std::string>& instructions,
                                               const std::optional<std::string>& group_id,
                                               const std::optional<std::string>& group_name,
                                               const std::optional<std::string>& mode, platform::AppHandle app,
                                               db::PooledConnection conn);
core::Result<core::Json> ase_list_assessments(platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_update_assessment(const std::string& id, const std::optional<std::string>& name,
                                               const std::optional<std::string>& subject,
                                               const std::optional<std::string>& class_name,
                                               const std::optional<std::string>& division,
                                               const std::optional<double>& max_score,
                                               const std::optional<std::string>& ai_provider,
                                               const std::optional<std::string>& ai_model,
                                               const std::optional<std::string>& status,
                                               const std::optional<std::string>& instructions, platform::AppHandle app,
                                               db::PooledConnection conn);
core::Result<core::Json> ase_delete_assessment(const std::string& id, platform::AppHandle app,
                                               db::PooledConnection conn, platform::DataFolder data);

core::Result<core::Json> ase_add_student(const std::string& assessment_id, const std::string& full_name,
                                         const std::optional<std::string>& roll_no,
                                         const std::optional<std::string>& class_name,
                                         const std::optional<std::string>& division, platform::AppHandle app,
                                         db::PooledConnection conn);
core::Result<core::Json> ase_bulk_add_students(const std::string& assessment_id,
                                               const std::vector<StudentInput>& students, platform::AppHandle app,
                                               db::PooledConnection conn);
core::Result<core::Json> ase_update_student(const std::string& id, const std::optional<std::string>& full_name,
                                            const std::optional<std::string>& roll_no,
                                            const std::optional<std::string>& class_name,
                                            const std::optional<std::string>& division, platform::AppHandle app,
                                            db::PooledConnection conn);
core::Result<core::Json> ase_delete_student(const std::string& id, platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_list_students(const std::string& assessment_id, platform::AppHandle app,
                                           db::PooledConnection conn);

core::Result<core::Json> ase_save_answer_key(const std::string& assessment_id, const std::string& source_path,
                                             platform::AppHandle app, db::PooledConnection conn,
                                             platform::DataFolder data);
core::Result<core::Json> ase_get_answer_key(const std::string& assessment_id, platform::AppHandle app,
                                            db::PooledConnection conn);
core::Result<core::Json> ase_update_answer_key_rubric(const std::string& id, const std::string& question_rubric_json,
                                                      platform::AppHandle app, db::PooledConnection conn);
core::Result<core::Json> ase_save_answer_key_pages(const std::string& assessment_id,
                                                   const std::vector<std::string>& pages_base64,
                                                   platform::AppHandle app, db::PooledConnection conn,
                                                   platform::DataFolder data);
core::Result<core::Json> ase_save_answer_key_text(const std::string& assessment_id, const std::string& text,
                                                  bool replace, platform::AppHandle app, db::PooledConnection conn,
                                                  platform::DataFolder data);

}  // namespace handlers::answer_sheets
