-- Notices about exams addressed to one user of one account.

CREATE TABLE IF NOT EXISTS exam_notifications (
    id TEXT PRIMARY KEY NOT NULL,
    notification_type TEXT NOT NULL CHECK(notification_type IN ('new_exam', 'new_submission', 'resubmission_required', 'graded')),
    exam_id TEXT NOT NULL,
    exam_title TEXT NOT NULL,
    submission_id TEXT,
    license_key TEXT NOT NULL,
    user_email TEXT NOT NULL,
    is_read BOOLEAN NOT NULL DEFAULT 0,
    timestamp TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_notifications_license_key ON exam_notifications(license_key);
CREATE INDEX IF NOT EXISTS idx_notifications_user_email ON exam_notifications(user_email);
CREATE INDEX IF NOT EXISTS idx_notifications_exam_id ON exam_notifications(exam_id);
CREATE INDEX IF NOT EXISTS idx_notifications_is_read ON exam_notifications(is_read);
CREATE INDEX IF NOT EXISTS idx_notifications_timestamp ON exam_notifications(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_notifications_composite ON exam_notifications(license_key, user_email, is_read);
