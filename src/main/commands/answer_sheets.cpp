// The answer-sheets owner's commands, in list order: assessments and their rosters, answer keys,
// answer sheets with their bundles and pages, grading states, matching, results, the folder scan
// and document text.
#include "handlers/answer_sheets/assessments.h"
#include "handlers/answer_sheets/document_text.h"
#include "handlers/answer_sheets/folder_scan.h"
#include "handlers/answer_sheets/sheets.h"
#include "handlers/phone_scan/scan_server.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> answer_sheets_commands() {
    namespace ase = handlers::answer_sheets;
    return {
        command<&ase::ase_create_assessment>("ase_create_assessment", "name", "subject", "className", "division",
                                             "maxScore", "aiProvider", "aiModel", "instructions", "groupId",
                                             "groupName", "mode"),
        command<&ase::ase_list_assessments>("ase_list_assessments"),
        command<&ase::ase_update_assessment>("ase_update_assessment", "id", "name", "subject", "className", "division",
                                             "maxScore", "aiProvider", "aiModel", "status", "instructions"),
        command<&ase::ase_delete_assessment>("ase_delete_assessment", "id"),
        command<&ase::ase_add_student>("ase_add_student", "assessmentId", "fullName", "rollNo", "className", "division"),
        command<&ase::ase_bulk_add_students>("ase_bulk_add_students", "assessmentId", "students"),
        command<&ase::ase_update_student>("ase_update_student", "id", "fullName", "rollNo", "className", "division"),
        command<&ase::ase_delete_student>("ase_delete_student", "id"),
        command<&ase::ase_list_students>("ase_list_students", "assessmentId"),
        command<&ase::ase_save_answer_key>("ase_save_answer_key", "assessmentId", "sourcePath"),
        command<&ase::ase_get_answer_key>("ase_get_answer_key", "assessmentId"),
        command<&ase::ase_update_answer_key_rubric>("ase_update_answer_key_rubric", "id", "questionRubricJson"),
        command<&ase::ase_import_answer_sheet_from_path>("ase_import_answer_sheet_from_path", "assessmentId",
                                                         "sourcePath"),
        command<&ase::ase_import_answer_sheet_from_wifi_upload>("ase_import_answer_sheet_from_wifi_upload",
                                                                "assessmentId", "sourceFilePath", "originalFilename"),
        command<&ase::ase_get_image_base64>("ase_get_image_base64", "path"),
        command<&ase::ase_list_answer_sheets>("ase_list_answer_sheets", "assessmentId"),
        command<&ase::ase_set_sheet_processing_status>("ase_set_sheet_processing_status", "sheetId",
                                                       "processingStatus", "errorMessage"),
        command<&ase::ase_set_sheet_match>("ase_set_sheet_match", "sheetId", "studentId", "matchStatus",
                                           "matchConfidence", "detectedTextJson"),
        command<&ase::ase_save_question_results>("ase_save_question_results", "sheetId", "results", "totalScore",
                                                 "maxScore", "overallComment", "originalTotal"),
        command<&ase::ase_update_question_result>("ase_update_question_result", "resultId", "teacherOverrideScore",
                                                  "teacherOverrideComment"),
        command<&ase::ase_get_sheet_results>("ase_get_sheet_results", "sheetId"),
        command<&ase::ase_get_assessment_results>("ase_get_assessment_results", "assessmentId"),
        command<&ase::ase_save_answer_key_pages>("ase_save_answer_key_pages", "assessmentId", "pagesBase64"),
        command<&ase::ase_extract_document_text>("ase_extract_document_text", "sourcePath"),
        command<&ase::ase_save_answer_key_text>("ase_save_answer_key_text", "assessmentId", "text", "replace"),
        command<&ase::ase_create_bundle>("ase_create_bundle", "assessmentId", "studentName", "rollNo", "label",
                                         "uploadMethod"),
        command<&ase::ase_add_bundle_pages_from_paths>("ase_add_bundle_pages_from_paths", "sheetId", "paths"),
        command<&ase::ase_add_bundle_page_base64>("ase_add_bundle_page_base64", "sheetId", "data"),
        command<&ase::ase_scan_folder>("ase_scan_folder", "path"),
        command<&ase::ase_list_bundles>("ase_list_bundles", "assessmentId"),
        command<&ase::ase_update_bundle>("ase_update_bundle", "sheetId", "studentName", "rollNo"),
        command<&ase::ase_save_identification>("ase_save_identification", "sheetId", "studentName", "rollNo",
                                               "confidence", "detectedTextJson"),
        command<&ase::ase_clear_bundle_pages>("ase_clear_bundle_pages", "sheetId"),
        command<&ase::ase_delete_bundle_page>("ase_delete_bundle_page", "pageId"),
        command<&ase::ase_delete_bundle>("ase_delete_bundle", "sheetId"),
        command<&ase::ase_reset_interrupted>("ase_reset_interrupted", "assessmentId"),
        command<&handlers::phone_scan::ase_scan_open>("ase_scan_open", "assessmentId", "state"),
        command<&handlers::phone_scan::ase_scan_close>("ase_scan_close", "token", "state"),
    };
}

}  // namespace app
