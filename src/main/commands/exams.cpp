// The exams owner's commands, in list order: the local exam store and its background sync, the
// results export, proctored recording, the AI-practicals state and the exam notification list.
#include "handlers/exams/exam_notifications.h"
#include "handlers/exams/exam_sync.h"
#include "handlers/exams/local_exams.h"
#include "handlers/exams/practicals_state.h"
#include "handlers/exams/results_export.h"
#include "handlers/proctoring/proctor_commands.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// The two aliases split the list by handler group: `proctor` stands for `handlers::proctoring`,
// and `exams` covers the local exams, sync, export, practicals state and notifications. The
// command prefix is not a full guide to that split, since `request_microphone_access` is a
// proctoring function without the `proctor_` prefix. The exam notifications here are also separate
// functions from those in `handlers::notifications`, although the command names sound alike.
std::vector<CommandEntry> exams_commands() {
    namespace exams = handlers::exams;
    namespace proctor = handlers::proctoring;
    // Argument order differs between related entries, so don't copy a name list from one to
    // another. `add_exam_notification` puts "examId" and "submissionId" before "licenseKey" and
    // "userEmail", while `mark_exam_as_viewed` puts them after. `mark_notification_as_read` works
    // from a "notificationId" alone, without the licence key and email that the list-wide commands
    // name. The proctoring entries call their handle "session", not "sessionId". "kind" comes
    // first in `proctor_probe_device` but second in `proctor_event`, after the session.
    // `create_local_exam` has the longest list, with eleven names to keep in step with its
    // parameters.
    return {
        command<&exams::create_local_exam>("create_local_exam", "title", "description", "examType", "instructions",
                                           "maxScore", "dueDate", "allowLateSubmission", "latePenaltyPercentage",
                                           "timeLimit", "assignedGroups", "attachments"),
        command<&exams::get_local_exams>("get_local_exams", "userType", "userEmail"),
        command<&exams::get_local_submissions_for_student>("get_local_submissions_for_student", "studentEmail"),
        command<&exams::submit_local_exam>("submit_local_exam", "examId", "studentEmail", "submissionText",
                                           "attachments"),
        command<&exams::start_background_sync>("start_background_sync"),
        command<&exams::export_exam_results>("export_exam_results", "examId", "format"),
        command<&exams::open_exported_file>("open_exported_file", "filePath"),
        command<&proctor::request_microphone_access>("request_microphone_access"),
        command<&proctor::proctor_check_permissions>("proctor_check_permissions"),
        command<&proctor::proctor_request_permission>("proctor_request_permission", "kind"),
        command<&proctor::proctor_open_permission_settings>("proctor_open_permission_settings", "kind"),
        command<&proctor::proctor_engine_status>("proctor_engine_status"),
        command<&proctor::proctor_list_devices>("proctor_list_devices"),
        command<&proctor::proctor_probe_device>("proctor_probe_device", "kind", "index"),
        command<&proctor::proctor_start>("proctor_start", "options"),
        command<&proctor::proctor_status>("proctor_status", "session"),
        command<&proctor::proctor_event>("proctor_event", "session", "kind", "detail"),
        command<&proctor::proctor_stop>("proctor_stop", "session", "reason"),
        command<&proctor::proctor_upload_segment>("proctor_upload_segment", "session", "path", "uploadUrl",
                                                  "licenseKey", "examId", "submissionId", "filename"),
        command<&proctor::proctor_cleanup>("proctor_cleanup", "session"),
        command<&proctor::proctor_open_logs>("proctor_open_logs"),
        command<&exams::ai_practicals_load>("ai_practicals_load"),
        command<&exams::ai_practicals_set>("ai_practicals_set", "key", "value"),
        command<&exams::ai_practicals_set_many>("ai_practicals_set_many", "entries"),
        command<&exams::ai_practicals_remove>("ai_practicals_remove", "key"),
        command<&exams::add_exam_notification>("add_exam_notification", "notificationType", "examId", "examTitle",
                                               "submissionId", "licenseKey", "userEmail", "timestamp"),
        command<&exams::get_exam_notifications>("get_exam_notifications", "licenseKey", "userEmail"),
        command<&exams::get_unread_count>("get_unread_count", "licenseKey", "userEmail"),
        command<&exams::mark_notification_as_read>("mark_notification_as_read", "notificationId"),
        command<&exams::mark_exam_as_viewed>("mark_exam_as_viewed", "licenseKey", "userEmail", "examId",
                                             "submissionId"),
        command<&exams::mark_all_notifications_as_read>("mark_all_notifications_as_read", "licenseKey", "userEmail"),
        command<&exams::clear_exam_notifications>("clear_exam_notifications", "licenseKey", "userEmail"),
        command<&exams::sync_notifications_to_db>("sync_notifications_to_db", "notifications"),
    };
}

}  // namespace app
