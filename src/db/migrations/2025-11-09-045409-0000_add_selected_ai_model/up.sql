-- The AI model a user selected last.

CREATE TABLE IF NOT EXISTS selected_ai_model (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    model_id TEXT NOT NULL,
    model_name TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'openrouter',
    supports_vision INTEGER NOT NULL DEFAULT 0, -- 0: text only, 1: vision and text
    context_length INTEGER,
    selected_at INTEGER NOT NULL, -- Unix time
    UNIQUE(model_id)
);

CREATE INDEX IF NOT EXISTS idx_selected_ai_model_selected_at ON selected_ai_model(selected_at DESC);
CREATE INDEX IF NOT EXISTS idx_selected_ai_model_provider ON selected_ai_model(provider);
