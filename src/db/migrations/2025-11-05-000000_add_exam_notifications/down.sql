-- Removes exam_notifications.
DROP INDEX IF EXISTS idx_notifications_composite;
DROP INDEX IF EXISTS idx_notifications_timestamp;
DROP INDEX IF EXISTS idx_notifications_is_read;
DROP INDEX IF EXISTS idx_notifications_exam_id;
DROP INDEX IF EXISTS idx_notifications_user_email;
DROP INDEX IF EXISTS idx_notifications_license_key;
DROP TABLE IF EXISTS exam_notifications;
