CREATE TABLE ai_practicals_state (
    license_key TEXT NOT NULL DEFAULT '',
    key TEXT NOT NULL,
    value TEXT NOT NULL, -- JSON text, stored without parsing
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (license_key, key)
);

CREATE TABLE ai_usage_logs (
    id TEXT PRIMARY KEY,
    user_email TEXT NOT NULL,
    license_key TEXT NOT NULL,
    project_id TEXT,
    project_name TEXT,
    usage_type TEXT NOT NULL, -- 'text_generation', 'vision', 'image_generation'
    model TEXT NOT NULL,
    provider TEXT NOT NULL,
    prompt TEXT,
    response_length INTEGER,
    tokens_used INTEGER,
    cost_estimate REAL,
    success BOOLEAN NOT NULL DEFAULT 1,
    error_message TEXT,
    metadata TEXT, -- JSON
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ai_usage_summary (
    id TEXT PRIMARY KEY,
    user_email TEXT NOT NULL,
    license_key TEXT NOT NULL,
    project_id TEXT NOT NULL,
    project_name TEXT,
    text_generation_count INTEGER DEFAULT 0,
    vision_count INTEGER DEFAULT 0,
    image_generation_count INTEGER DEFAULT 0,
    total_tokens INTEGER DEFAULT 0,
    total_cost REAL DEFAULT 0.0,
    models_used TEXT, -- JSON array of model ids
    first_usage TIMESTAMP,
    last_usage TIMESTAMP,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ase_answer_keys (
    id TEXT PRIMARY KEY,
    assessment_id TEXT NOT NULL REFERENCES ase_assessments(id) ON DELETE CASCADE,
    source_type TEXT NOT NULL, -- 'pdf', 'image', 'text'
    page_paths_json TEXT NOT NULL,
    question_rubric_json TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
, text_content TEXT);

CREATE TABLE ase_answer_sheets (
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
, student_name TEXT, roll_no TEXT, overall_comment TEXT, original_total REAL);

CREATE TABLE ase_assessments (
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
, instructions TEXT, group_id TEXT, group_name TEXT, mode TEXT NOT NULL DEFAULT 'evaluate');

CREATE TABLE ase_question_results (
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
, page_no INTEGER, original_score REAL);

CREATE TABLE ase_sheet_pages (
    id TEXT PRIMARY KEY,
    answer_sheet_id TEXT NOT NULL REFERENCES ase_answer_sheets(id) ON DELETE CASCADE,
    page_no INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ase_students (
    id TEXT PRIMARY KEY,
    assessment_id TEXT NOT NULL REFERENCES ase_assessments(id) ON DELETE CASCADE,
    full_name TEXT NOT NULL,
    roll_no TEXT,
    class_name TEXT,
    division TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(assessment_id, roll_no)
);

CREATE TABLE assets (
    id TEXT PRIMARY KEY,
    type TEXT,
    sub_type TEXT,
    path TEXT,
    name TEXT,
    is_folder TEXT,
    parent_id TEXT,
    extension TEXT,
    is_system TEXT,
    downloaded TEXT,
    font_preview_path TEXT,
    meta TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE bucket_list (
    id TEXT,
    name TEXT NOT NULL,
    path TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE byok_credentials (
    license_key TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    base_url TEXT,
    ciphertext TEXT NOT NULL,
    nonce TEXT NOT NULL,
    key_suffix TEXT NOT NULL DEFAULT '',
    last_error TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (license_key, provider_id)
);

CREATE TABLE chat_messages (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL,
    sender_id TEXT NOT NULL,
    sender_name TEXT NOT NULL,
    message_content TEXT NOT NULL,
    message_type TEXT NOT NULL DEFAULT 'text', -- 'text', 'system', 'file'
    file_data TEXT, -- JSON metadata of an attached file
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
, license_key TEXT NOT NULL DEFAULT '');

CREATE TABLE cloud_provider_selection (
    license_key TEXT NOT NULL PRIMARY KEY,
    provider_id TEXT NOT NULL DEFAULT 'duzive',
    model TEXT,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE collections (
    id TEXT,
    name TEXT
);

CREATE TABLE components (
    id TEXT
);

CREATE TABLE custom_projects (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT,
    sheet TEXT,
    orientation TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE element (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE elems (
    id TEXT,
    name TEXT,
    thumbnail TEXT
);

CREATE TABLE exam_ai_usage_reports (
    id TEXT PRIMARY KEY,
    exam_id TEXT NOT NULL,
    submission_id TEXT,
    user_email TEXT NOT NULL,
    license_key TEXT NOT NULL,
    project_id TEXT NOT NULL,
    report_data TEXT NOT NULL, -- JSON
    summary TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    submitted_at TIMESTAMP
);

CREATE TABLE exam_notifications (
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

CREATE TABLE generated_images (
    id TEXT,
    prompt TEXT,
    url TEXT,
    model TEXT
, license_key TEXT NOT NULL DEFAULT '');

CREATE TABLE grids (
    id TEXT,
    total TEXT,
    user_id TEXT
);

CREATE TABLE grids_per_task (
    id TEXT,
    type TEXT,
    amount TEXT
);

CREATE TABLE image_provider_selection (
    license_key TEXT NOT NULL PRIMARY KEY,
    provider_id TEXT NOT NULL DEFAULT 'duzive',
    model TEXT,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE images (
    id TEXT,
    parent_id TEXT,
    path TEXT,
    name TEXT,
    entry_type TEXT,
    inserted_at TIMESTAMP
);

CREATE TABLE llm_chat (
    id TEXT,
    question TEXT,
    answer TEXT,
    model TEXT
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

CREATE TABLE memory_chapter_pages (
    id TEXT PRIMARY KEY,
    chapter_id TEXT NOT NULL REFERENCES memory_chapters(id) ON DELETE CASCADE,
    page_number INTEGER NOT NULL,
    image_path TEXT NOT NULL
, thumb_path TEXT);

CREATE TABLE memory_chapters (
    id TEXT PRIMARY KEY,
    subject_id TEXT NOT NULL REFERENCES memory_subjects(id) ON DELETE CASCADE,
    source_id TEXT NOT NULL REFERENCES memory_sources(id) ON DELETE CASCADE,
    chapter_index INTEGER NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    page_from INTEGER NOT NULL,
    page_to INTEGER NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
, pdf_path TEXT);

CREATE TABLE memory_sources (
    id TEXT PRIMARY KEY,
    subject_id TEXT NOT NULL REFERENCES memory_subjects(id) ON DELETE CASCADE,
    original_filename TEXT NOT NULL,
    stored_path TEXT NOT NULL,
    total_pages INTEGER,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
, book_pdf_path TEXT);

CREATE TABLE memory_subjects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL, -- 'textbook', 'note', 'other'
    description TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
, license_key TEXT NOT NULL DEFAULT '');

CREATE TABLE models (
    id TEXT,
    path TEXT,
    url TEXT,
    name TEXT,
    extension TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE open_project (
    id TEXT,
    project_id TEXT NOT NULL,
    name TEXT NOT NULL,
    is_loaded BOOLEAN,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE openrouter_api_keys (
    id TEXT PRIMARY KEY,
    user_email TEXT NOT NULL UNIQUE,
    api_key TEXT NOT NULL,
    user_type TEXT NOT NULL,
    monthly_limit INTEGER NOT NULL,
    daily_limit INTEGER NOT NULL,
    monthly_usage INTEGER DEFAULT 0,
    last_synced TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE openrouter_keys (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    license_key TEXT NOT NULL UNIQUE,
    api_key TEXT NOT NULL,
    user_email TEXT NOT NULL,
    user_type TEXT,
    limits TEXT, -- JSON
    provisioned_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_used TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMP,
    is_active BOOLEAN NOT NULL DEFAULT 1,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE pages (
    id TEXT,
    page_no INTEGER NOT NULL,
    parent_id TEXT,
    thumbnail TEXT,
    color TEXT,
    selected BOOLEAN,
    sheet TEXT,
    orientation TEXT
);

CREATE TABLE pdf_embedding_status (
    id TEXT PRIMARY KEY,
    pdf_path TEXT NOT NULL UNIQUE,
    pdf_name TEXT NOT NULL,
    is_embedded BOOLEAN NOT NULL DEFAULT 0,
    embedding_model TEXT NOT NULL DEFAULT 'openai/text-embedding-3-small',
    total_chunks INTEGER DEFAULT 0,
    last_embedded_at TIMESTAMP,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE pdf_embeddings (
    id TEXT PRIMARY KEY,
    pdf_path TEXT NOT NULL,
    pdf_name TEXT NOT NULL,
    chunk_text TEXT NOT NULL,
    chunk_index INTEGER NOT NULL,
    page_number INTEGER,
    embedding BLOB NOT NULL, -- the embedding vector stored as a BLOB
    embedding_model TEXT NOT NULL DEFAULT 'openai/text-embedding-3-small',
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE projects (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT,
    sheet TEXT,
    orientation TEXT,
    initial BOOLEAN,
    user_id TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
, office_kind TEXT, office_path TEXT);

CREATE TABLE rovik_decisions (
    id TEXT NOT NULL PRIMARY KEY,
    license_key TEXT NOT NULL,
    module TEXT NOT NULL,
    baseline_model TEXT NOT NULL,
    rovik_choice TEXT,
    chosen_model TEXT NOT NULL,
    routed BOOLEAN NOT NULL DEFAULT 0,
    reason TEXT NOT NULL,
    confidence FLOAT,
    task_complexity FLOAT,
    reasoning_required FLOAT,
    tool_complexity FLOAT,
    context_size FLOAT,
    context_tokens INTEGER NOT NULL DEFAULT 0,
    rovik_ms INTEGER NOT NULL DEFAULT 0,
    routing_tokens INTEGER NOT NULL DEFAULT 0,
    request_ms INTEGER,
    prompt_tokens INTEGER,
    completion_tokens INTEGER,
    tokens_estimated BOOLEAN NOT NULL DEFAULT 1,
    baseline_cost FLOAT,
    actual_cost FLOAT,
    success BOOLEAN NOT NULL DEFAULT 1,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE rovik_settings (
    license_key TEXT NOT NULL PRIMARY KEY,
    api_key TEXT NOT NULL DEFAULT '',
    enabled BOOLEAN NOT NULL DEFAULT 0,
    consent BOOLEAN NOT NULL DEFAULT 0,
    modules TEXT NOT NULL DEFAULT '{}',
    auth_failures INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE schema_migrations (version VARCHAR(50) PRIMARY KEY NOT NULL, run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP);

CREATE TABLE selected_ai_model (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    model_id TEXT NOT NULL,
    model_name TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'openrouter',
    supports_vision INTEGER NOT NULL DEFAULT 0, -- 0: text only, 1: vision and text
    context_length INTEGER,
    selected_at INTEGER NOT NULL, license_key TEXT NOT NULL DEFAULT '', -- Unix time
    UNIQUE(model_id)
);

CREATE TABLE sqlite_sequence(name,seq);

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

CREATE TABLE system (
    id TEXT,
    machine_id TEXT,
    version TEXT,
    verified TEXT,
    preference TEXT,
    initial TEXT,
    email TEXT,
    password TEXT,
    license_key TEXT
);

CREATE TABLE template_bundles (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE templatemodel (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE templates (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT NOT NULL,
    sheet TEXT,
    orientation TEXT
);

CREATE TABLE users (
    id TEXT,
    name TEXT,
    pin TEXT,
    gender TEXT,
    profile TEXT,
    is_admin TEXT,
    is_logged_in TEXT
);

CREATE TABLE webrtc_connections (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    connection_type TEXT, -- 'offer', 'answer' or 'ice-candidate'
    connection_data TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (session_id) REFERENCES webrtc_sessions(id)
);

CREATE TABLE webrtc_sessions (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    peer_id TEXT,
    room_id TEXT,
    status TEXT DEFAULT 'active',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_ai_practicals_state_license ON ai_practicals_state(license_key);

CREATE INDEX idx_ai_usage_logs_created ON ai_usage_logs(created_at);

CREATE INDEX idx_ai_usage_logs_project ON ai_usage_logs(project_id);

CREATE INDEX idx_ai_usage_logs_user ON ai_usage_logs(user_email);

CREATE INDEX idx_ai_usage_summary_project ON ai_usage_summary(project_id);

CREATE INDEX idx_ai_usage_summary_user ON ai_usage_summary(user_email);

CREATE INDEX idx_ase_answer_keys_assessment ON ase_answer_keys(assessment_id);

CREATE INDEX idx_ase_answer_sheets_assessment ON ase_answer_sheets(assessment_id);

CREATE INDEX idx_ase_answer_sheets_student ON ase_answer_sheets(student_id);

CREATE INDEX idx_ase_assessments_license ON ase_assessments(license_key);

CREATE INDEX idx_ase_question_results_sheet ON ase_question_results(answer_sheet_id);

CREATE INDEX idx_ase_sheet_pages_sheet ON ase_sheet_pages(answer_sheet_id);

CREATE INDEX idx_ase_students_assessment ON ase_students(assessment_id);

CREATE INDEX idx_chat_messages_created_at ON chat_messages(created_at);

CREATE INDEX idx_chat_messages_group_created ON chat_messages(group_id, created_at);

CREATE INDEX idx_chat_messages_group_id ON chat_messages(group_id);

CREATE INDEX idx_chat_messages_license_created ON chat_messages(license_key, created_at);

CREATE INDEX idx_chat_messages_license_group ON chat_messages(license_key, group_id);

CREATE INDEX idx_exam_ai_reports_exam ON exam_ai_usage_reports(exam_id);

CREATE INDEX idx_exam_ai_reports_user ON exam_ai_usage_reports(user_email);

CREATE INDEX idx_notifications_composite ON exam_notifications(license_key, user_email, is_read);

CREATE INDEX idx_notifications_exam_id ON exam_notifications(exam_id);

CREATE INDEX idx_notifications_is_read ON exam_notifications(is_read);

CREATE INDEX idx_notifications_license_key ON exam_notifications(license_key);

CREATE INDEX idx_notifications_timestamp ON exam_notifications(timestamp DESC);

CREATE INDEX idx_notifications_user_email ON exam_notifications(user_email);

CREATE INDEX idx_generated_images_license ON generated_images(license_key);

CREATE INDEX idx_local_exam_submissions_exam_id ON local_exam_submissions(exam_id);

CREATE INDEX idx_local_exam_submissions_is_synced ON local_exam_submissions(is_synced);

CREATE INDEX idx_local_exam_submissions_student_email ON local_exam_submissions(student_email);

CREATE INDEX idx_local_exams_created_by ON local_exams(created_by);

CREATE INDEX idx_local_exams_is_synced ON local_exams(is_synced);

CREATE INDEX idx_local_exams_license_key ON local_exams(license_key);

CREATE INDEX idx_local_exams_status ON local_exams(status);

CREATE INDEX idx_local_group_students_group_id ON local_group_students(group_id);

CREATE INDEX idx_local_groups_created_by ON local_groups(created_by);

CREATE INDEX idx_local_groups_license_key ON local_groups(license_key);

CREATE INDEX idx_memory_chapter_pages_chapter ON memory_chapter_pages(chapter_id);

CREATE INDEX idx_memory_chapters_source ON memory_chapters(source_id);

CREATE INDEX idx_memory_chapters_subject ON memory_chapters(subject_id);

CREATE INDEX idx_memory_sources_subject ON memory_sources(subject_id);

CREATE INDEX idx_memory_subjects_kind ON memory_subjects(kind);

CREATE INDEX idx_memory_subjects_license_key ON memory_subjects(license_key);

CREATE UNIQUE INDEX idx_memory_subjects_license_name_kind ON memory_subjects(license_key, name, kind);

CREATE INDEX idx_openrouter_keys_email ON openrouter_api_keys(user_email);

CREATE INDEX idx_openrouter_keys_sync ON openrouter_api_keys(last_synced);

CREATE INDEX idx_openrouter_keys_active ON openrouter_keys(is_active);

CREATE INDEX idx_openrouter_keys_license ON openrouter_keys(license_key);

CREATE INDEX idx_pdf_embedding_status_embedded ON pdf_embedding_status(is_embedded);

CREATE INDEX idx_pdf_embedding_status_path ON pdf_embedding_status(pdf_path);

CREATE INDEX idx_pdf_embeddings_created ON pdf_embeddings(created_at);

CREATE INDEX idx_pdf_embeddings_name ON pdf_embeddings(pdf_name);

CREATE INDEX idx_pdf_embeddings_path ON pdf_embeddings(pdf_path);

CREATE INDEX idx_rovik_decisions_license_created ON rovik_decisions(license_key, created_at);

CREATE INDEX idx_selected_ai_model_license ON selected_ai_model(license_key);

CREATE INDEX idx_selected_ai_model_provider ON selected_ai_model(provider);

CREATE INDEX idx_selected_ai_model_selected_at ON selected_ai_model(selected_at DESC);

CREATE INDEX idx_sync_queue_operation_type ON sync_queue(operation_type);

CREATE INDEX idx_sync_queue_scheduled_for ON sync_queue(scheduled_for);

