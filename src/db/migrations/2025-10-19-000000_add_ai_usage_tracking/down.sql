-- Removes the AI usage tables.
DROP INDEX IF EXISTS idx_exam_ai_reports_user;
DROP INDEX IF EXISTS idx_exam_ai_reports_exam;
DROP TABLE IF EXISTS exam_ai_usage_reports;
DROP INDEX IF EXISTS idx_ai_usage_summary_project;
DROP INDEX IF EXISTS idx_ai_usage_summary_user;
DROP TABLE IF EXISTS ai_usage_summary;
DROP INDEX IF EXISTS idx_ai_usage_logs_created;
DROP INDEX IF EXISTS idx_ai_usage_logs_project;
DROP INDEX IF EXISTS idx_ai_usage_logs_user;
DROP TABLE IF EXISTS ai_usage_logs;
