-- Local exams, their submissions, student groups and the queue of operations waiting for the backend.
-- These statements run once per store; the bookkeeping table keeps them from running again.

CREATE TABLE local_exams (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    exam_type TEXT NOT NULL DEFAULT 'homework',
    instructions TEXT,
    max_score INTEGER NOT NULL DEFAULT 100,
    due_date TIMESTAMP,
    allow_late_submission BOOLEAN DEFAULT TRUE,
    late_penalty_percentage INTEGER DEFAULT 10,
    time_limit INTEGER, -- minutes
    status TEXT DEFAULT 'draft', -- 'draft', 'published', 'archived'
    attachments TEXT, -- JSON array of attachment URLs
    assigned_groups TEXT, -- JSON array of group ids
    created_by TEXT NOT NULL, -- faculty e-mail
    license_key TEXT NOT NULL,
    backend_id TEXT,
    is_synced BOOLEAN DEFAULT FALSE,
    sync_error TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE local_exam_submissions (
    id TEXT PRIMARY KEY,
    exam_id TEXT NOT NULL,
    student_email TEXT NOT NULL,
    student_name TEXT,
    submission_text TEXT,
    attachments TEXT, -- JSON array of attachment URLs
    score REAL,
    feedback TEXT,
    status TEXT DEFAULT 'draft', -- 'draft', 'submitted', 'graded', 'resubmission_required'
    is_late BOOLEAN DEFAULT FALSE,
    submitted_at TIMESTAMP,
    graded_at TIMESTAMP,
    graded_by TEXT, -- grader e-mail
    backend_id TEXT,
    is_synced BOOLEAN DEFAULT FALSE,
    sync_error TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (exam_id) REFERENCES local_exams(id) ON DELETE CASCADE
);

CREATE TABLE local_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    created_by TEXT NOT NULL, -- faculty e-mail
    license_key TEXT NOT NULL,
    backend_id TEXT,
    is_synced BOOLEAN DEFAULT FALSE,
    sync_error TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE local_group_students (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL,
    student_id TEXT NOT NULL,
    student_name TEXT NOT NULL,
    student_email TEXT NOT NULL,
    student_student_id TEXT,
    backend_id TEXT,
    is_synced BOOLEAN DEFAULT FALSE,
    added_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (group_id) REFERENCES local_groups(id) ON DELETE CASCADE
);

CREATE TABLE sync_queue (
    id TEXT PRIMARY KEY,
    operation_type TEXT NOT NULL, -- 'create_exam', 'submit_exam', 'grade_submission'
    table_name TEXT NOT NULL,
    record_id TEXT NOT NULL,
    operation_data TEXT NOT NULL, -- JSON snapshot of the record
    license_key TEXT NOT NULL,
    attempts INTEGER DEFAULT 0,
    max_attempts INTEGER DEFAULT 3,
    last_error TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    scheduled_for TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_local_exams_created_by ON local_exams(created_by);
CREATE INDEX idx_local_exams_license_key ON local_exams(license_key);
CREATE INDEX idx_local_exams_status ON local_exams(status);
CREATE INDEX idx_local_exams_is_synced ON local_exams(is_synced);
CREATE INDEX idx_local_exam_submissions_exam_id ON local_exam_submissions(exam_id);
CREATE INDEX idx_local_exam_submissions_student_email ON local_exam_submissions(student_email);
CREATE INDEX idx_local_exam_submissions_is_synced ON local_exam_submissions(is_synced);
CREATE INDEX idx_local_groups_created_by ON local_groups(created_by);
CREATE INDEX idx_local_groups_license_key ON local_groups(license_key);
CREATE INDEX idx_local_group_students_group_id ON local_group_students(group_id);
CREATE INDEX idx_sync_queue_operation_type ON sync_queue(operation_type);
CREATE INDEX idx_sync_queue_scheduled_for ON sync_queue(scheduled_for);
