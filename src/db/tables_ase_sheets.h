// Writes to answer sheets and their results that touch no file, and the sequences the sheet
// commands run: creating a bundle, linking a sheet to its assessment's roster, editing a sheet's
// student, saving an identification, a match or a processing status, resetting interrupted work,
// saving the marks of a grading and overriding one mark. Every sequence starts with the sheet read
// and the ownership check on its assessment and runs in one immediate transaction, so a failing
// step changes nothing. The page sequences are in tables_ase_pages.h; the records and reads in
// rows_ase_sheets.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_ase_sheets.h"
#include "db/sqlite.h"

namespace db {

// Two roll numbers (or names) are the same when, trimmed, they have the same characters, the
// letters A to Z compared without regard to case.
bool same_identifier(std::string_view a, std::string_view b);

// The linking step: reads the sheet ("Answer sheet not found") and its assessment's roster (a
// failed read is an empty roster); the first student whose roll number is the sheet's, failing
// that whose full name is the sheet's student name, is linked with match_status "matched" ("Link
// student failed: "). No match writes nothing. Runs inside the caller's transaction.
core::Result<void> link_sheet_to_roster(Connection& conn, std::string_view sheet_id);

// The results reset after pages changed: the sheet's results deleted, processing_status "queued",
// error_message, total_score, overall_comment and original_total NULL; max_score, the
// identification and the link stay. Failures are logged and ignored. Runs inside the caller's
// transaction.
void reset_sheet_results(Connection& conn, std::string_view sheet_id);

// The arguments of `ase_create_bundle` (and of a phone starting a script, upload_method "wifi").
struct NewBundle {
    std::optional<std::string> student_name{};
    std::optional<std::string> roll_no{};
    std::optional<std::string> label{};  // stored as original_filename
    std::string upload_method{};
};

// The bundle-creation step: after the ownership check on the assessment, a sheet under a new id with
// file_path "" and the three texts trimmed (left out when absent or blank) ("Insert answer sheet
// failed: "), the linking step, read back ("Fetch answer sheet failed: ").
core::Result<AseAnswerSheet> create_bundle(Connection& conn, std::string_view account_key,
                                           std::string_view assessment_id, const NewBundle& bundle);

// `ase_update_bundle`: student_name and roll_no trimmed (NULL when absent or blank), student_id
// NULL, match_status "manual" ("Update answer sheet failed: "); the linking step; read back
// ("Fetch answer sheet failed: ").
core::Result<AseAnswerSheet> update_bundle_student(Connection& conn, std::string_view account_key,
                                                   std::string_view sheet_id, const std::optional<std::string>& student_name,
                                                   const std::optional<std::string>& roll_no);

// What identification read on a script (`ase_save_identification`).
struct Identification {
    std::optional<std::string> student_name{};
    std::optional<std::string> roll_no{};
    std::optional<double> confidence{};
    std::optional<std::string> detected_text_json{};
};

// `ase_save_identification`: a name or roll number the sheet holds is kept, a missing one taken
// from the identification (trimmed, absent when blank); match_status "unmatched" when both end up
// absent and "ambiguous" otherwise, the confidence and detected text as given, processing_status
// "queued", error_message NULL ("Save identification failed: "); the linking step; read back
// ("Fetch answer sheet failed: ").
core::Result<AseAnswerSheet> save_identification(Connection& conn, std::string_view account_key,
                                                 std::string_view sheet_id, const Identification& identification);

// `ase_set_sheet_match`: the four values as given, absent ones NULL ("Update sheet match failed: ";
// a student id that names no student fails on the foreign key).
struct SheetMatch {
    std::optional<std::string> student_id{};
    std::optional<std::string> match_status{};
    std::optional<double> match_confidence{};
    std::optional<std::string> detected_text_json{};
};
core::Result<void> set_sheet_match(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                   const SheetMatch& match);

// `ase_set_sheet_processing_status`: the status as given and the message or NULL ("Update
// processing status failed: ").
core::Result<void> set_sheet_processing_status(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                               std::string_view status, const std::optional<std::string>& error_message);

// `ase_reset_interrupted`: after the ownership check, the assessment's "identifying" and "grading"
// sheets back to "queued", error_message and updated_at untouched ("Reset interrupted sheets
// failed: "). Answers the sheets changed.
core::Result<std::int64_t> reset_interrupted_sheets(Connection& conn, std::string_view account_key,
                                                    std::string_view assessment_id);

// One question's marks as the grading sends them (`QuestionResultInput`).
struct QuestionResultInput {
    std::string question_no{};
    std::string status{};
    double score = 0;
    double max_score = 0;
    std::optional<std::string> ai_comment{};
    std::optional<double> mark_x{};
    std::optional<double> mark_y{};
    std::optional<std::int32_t> page_no{};
    std::optional<double> original_score{};
};

// The totals of a grading.
struct SheetTotals {
    double total_score = 0;
    double max_score = 0;
    std::optional<std::string> overall_comment{};
    std::optional<double> original_total{};
};

// `ase_save_question_results`: the sheet's results replaced by these (each under a new id; "Insert
// question result failed: "), then the totals stored as sent with error_message NULL and
// processing_status "done" ("Update sheet totals failed: "). All or nothing: a failure leaves the
// old results, totals and status.
core::Result<void> save_question_results(Connection& conn, std::string_view account_key, std::string_view sheet_id,
                                         const std::vector<QuestionResultInput>& results, const SheetTotals& totals);

// `ase_update_question_result`: reads the result ("Question result not found"), its sheet ("Answer
// sheet not found") and the ownership check; sets the override score ("Update override score
// failed: ") and the override comment ("Update override comment failed: "), each only when given;
// read back ("Fetch question result failed: ").
core::Result<AseQuestionResult> update_question_result(Connection& conn, std::string_view account_key,
                                                       std::string_view result_id,
                                                       const std::optional<double>& override_score,
                                                       const std::optional<std::string>& override_comment);

}  // namespace db
