-- Model routing: the router settings of each account and one row per routing attempt.

CREATE TABLE IF NOT EXISTS rovik_settings (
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

CREATE TABLE IF NOT EXISTS rovik_decisions (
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

CREATE INDEX IF NOT EXISTS idx_rovik_decisions_license_created ON rovik_decisions(license_key, created_at);
