-- AI usage: one log row per reported call, a running summary per user and project, and the
-- frozen usage reports saved with exam submissions.

CREATE TABLE IF NOT EXISTS ai_usage_logs (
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

CREATE INDEX IF NOT EXISTS idx_ai_usage_logs_user ON ai_usage_logs(user_email);
CREATE INDEX IF NOT EXISTS idx_ai_usage_logs_project ON ai_usage_logs(project_id);
CREATE INDEX IF NOT EXISTS idx_ai_usage_logs_created ON ai_usage_logs(created_at);

CREATE TABLE IF NOT EXISTS ai_usage_summary (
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

CREATE INDEX IF NOT EXISTS idx_ai_usage_summary_user ON ai_usage_summary(user_email);
CREATE INDEX IF NOT EXISTS idx_ai_usage_summary_project ON ai_usage_summary(project_id);

CREATE TABLE IF NOT EXISTS exam_ai_usage_reports (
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

CREATE INDEX IF NOT EXISTS idx_exam_ai_reports_exam ON exam_ai_usage_reports(exam_id);
CREATE INDEX IF NOT EXISTS idx_exam_ai_reports_user ON exam_ai_usage_reports(user_email);
