-- Removes the local exam tables: the indexes, then the tables, the queue first and the exams last.
DROP INDEX IF EXISTS idx_sync_queue_scheduled_for;
DROP INDEX IF EXISTS idx_sync_queue_operation_type;
DROP INDEX IF EXISTS idx_local_group_students_group_id;
DROP INDEX IF EXISTS idx_local_groups_license_key;
DROP INDEX IF EXISTS idx_local_groups_created_by;
DROP INDEX IF EXISTS idx_local_exam_submissions_is_synced;
DROP INDEX IF EXISTS idx_local_exam_submissions_student_email;
DROP INDEX IF EXISTS idx_local_exam_submissions_exam_id;
DROP INDEX IF EXISTS idx_local_exams_is_synced;
DROP INDEX IF EXISTS idx_local_exams_status;
DROP INDEX IF EXISTS idx_local_exams_license_key;
DROP INDEX IF EXISTS idx_local_exams_created_by;
DROP TABLE IF EXISTS sync_queue;
DROP TABLE IF EXISTS local_group_students;
DROP TABLE IF EXISTS local_groups;
DROP TABLE IF EXISTS local_exam_submissions;
DROP TABLE IF EXISTS local_exams;
