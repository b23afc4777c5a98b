-- Answer-sheet evaluation: assessments with their roster and answer key, the answer sheets handed
-- in and the per-question results. Deleting an assessment takes everything under it; deleting a
-- student unlinks its sheets.

CREATE TABLE IF NOT EXISTS ase_assessments (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    subject TEXT,
    class_name TEXT,
    division TEXT,
    max_score REAL NOT NULL DEFAULT 100,
    ai_provider TEXT NOT NULL,
    ai_model TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'draft',
    license_key TEXT NOT NULL DEFAULT '',
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_ase_assessments_license ON ase_assessments(license_key);

CREATE TABLE IF NOT EXISTS ase_students (
    id TEXT PRIMARY KEY,
    assessment_id TEXT NOT NULL REFERENCES ase_assessments(id) ON DELETE CASCADE,
    full_name TEXT NOT NULL,
    roll_no TEXT,
    class_name TEXT,
    division TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(assessment_id, roll_no)
);

CREATE INDEX IF NOT EXISTS idx_ase_students_assessment ON ase_students(assessment_id);

CREATE TABLE IF NOT EXISTS ase_answer_keys (
    id TEXT PRIMARY KEY,
    assessment_id TEXT NOT NULL REFERENCES ase_assessments(id) ON DELETE CASCADE,
    source_type TEXT NOT NULL, -- 'pdf', 'image', 'text'
    page_paths_json TEXT NOT NULL,
    question_rubric_json TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_ase_answer_keys_assessment ON ase_answer_keys(assessment_id);

CREATE TABLE IF NOT EXISTS ase_answer_sheets (
    id TEXT PRIMARY KEY,
    assessment_id TEXT NOT NULL REFERENCES ase_assessments(id) ON DELETE CASCADE,
    student_id TEXT REFERENCES ase_students(id) ON DELETE SET NULL,
    file_path TEXT NOT NULL,
    original_filename TEXT,
    upload_method TEXT NOT NULL, -- 'local_picker', 'folder', 'wifi'
    match_status TEXT NOT NULL DEFAULT 'pending',
    match_confidence REAL,
    detected_text_json TEXT,
    processing_status TEXT NOT NULL DEFAULT 'queued',
    error_message TEXT,
    total_score REAL,
    max_score REAL,
    annotated_image_path TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_ase_answer_sheets_assessment ON ase_answer_sheets(assessment_id);
CREATE INDEX IF NOT EXISTS idx_ase_answer_sheets_student ON ase_answer_sheets(student_id);

CREATE TABLE IF NOT EXISTS ase_question_results (
    id TEXT PRIMARY KEY,
    answer_sheet_id TEXT NOT NULL REFERENCES ase_answer_sheets(id) ON DELETE CASCADE,
    question_no TEXT NOT NULL,
    status TEXT NOT NULL, -- 'correct', 'incorrect', 'partial', 'unclear'
    score REAL NOT NULL,
    max_score REAL NOT NULL,
    ai_comment TEXT,
    mark_x REAL,
    mark_y REAL,
    teacher_override_score REAL,
    teacher_override_comment TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_ase_question_results_sheet ON ase_question_results(answer_sheet_id);
