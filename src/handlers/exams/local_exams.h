// The local exam store's commands: a teacher creates an exam and a student hands in an answer
// while the machine may be offline. Each write stores its row and queues the operation the
// background sync (exam_sync.h) later pushes to the exam backend, in one transaction
// (db/tables_exams.h). Progress lines go to standard output.
//
//   create_local_exam (title, description?, examType, instructions?, maxScore, dueDate?,
//       allowLateSubmission, latePenaltyPercentage, timeLimit?, assignedGroups, attachments)
//       -> {"id", "success": true, "message": "Exam created locally"}. `created_by` is the signed-in
//       user's e-mail (db::kLocalExamCreator when none is known). Errors: the account lookup's text
//       ("No license key found"), "Failed to create local exam: <e>", "Failed to add to sync queue: <e>".
//   get_local_exams (userType, userEmail) -> {"data": [exam], "total"}; "institution_faculty" lists
//       the exams that e-mail made under the account, any other type the published exams of the
//       student's groups. Errors: the account lookup's text, "Failed to load faculty exams: <e>",
//       "Failed to load student groups: <e>", "Failed to load student exams: <e>".
//   get_local_submissions_for_student (studentEmail) -> {"data": [submission], "total"}. Errors:
//       the account lookup's text, "Failed to load student submissions: <e>".
//   submit_local_exam (examId, studentEmail, submissionText, attachments) -> "Submission saved
//       locally". Errors: "Failed to get license key: <e>", "Exam not found: <e>",
//       "Failed to check existing submission: <e>", "Failed to create submission: <e>",
//       "Failed to update submission: <e>", "Failed to add to sync queue: <e>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/rows_exams.h"
#include "platform/shell.h"

namespace handlers::exams {

inline constexpr const char* kExamCreated = "Exam created locally";
inline constexpr const char* kSubmissionSaved = "Submission saved locally";

// "YYYY-MM-DD<separator>HH:MM:SS", the fraction of a second dropped.
std::string whole_seconds_text(db::Timestamp value, char separator);

// The list forms of the two records, as the listing commands answer them.
core::Json exam_listing_json(const db::LocalExam& exam);
core::Json submission_listing_json(const db::LocalExamSubmission& submission);

// The e-mail of the signed-in user of the sign-in session, when one is known.
std::optional<std::string> signed_in_email(platform::AppHandle app);

core::Result<core::Json> create_local_exam(platform::AppHandle app, const std::string& title,
                                           const std::optional<std::string>& description, const std::string& exam_type,
                                           const std::optional<std::string>& instructions, std::int32_t max_score,
                                           const std::optional<std::string>& due_date, bool allow_late_submission,
                                           std::int32_t late_penalty_percentage,
                                           const std::optional<std::int32_t>& time_limit,
                                           const std::vector<std::string>& assigned_groups,
                                           const std::vector<std::string>& attachments);
core::Result<core::Json> get_local_exams(platform::AppHandle app, const std::string& user_type,
                                         const std::string& user_email);
core::Result<core::Json> get_local_submissions_for_student(platform::AppHandle app, const std::string& student_email);
core::Result<std::string> submit_local_exam(platform::AppHandle app, const std::string& exam_id,
                                            const std::string& student_email, const std::string& submission_text,
                                            const std::vector<std::string>& attachments);

}  // namespace handlers::exams
