-- Per-user OpenRouter API keys with their limits (kept for older installs; unused).

CREATE TABLE IF NOT EXISTS openrouter_api_keys (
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

CREATE INDEX IF NOT EXISTS idx_openrouter_keys_email ON openrouter_api_keys(user_email);
CREATE INDEX IF NOT EXISTS idx_openrouter_keys_sync ON openrouter_api_keys(last_synced);
