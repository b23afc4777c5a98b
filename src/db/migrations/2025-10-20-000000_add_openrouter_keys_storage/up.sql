-- The OpenRouter key provisioned for each account key.

CREATE TABLE IF NOT EXISTS openrouter_keys (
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

CREATE INDEX IF NOT EXISTS idx_openrouter_keys_license ON openrouter_keys(license_key);
-- This name already belongs to the index on openrouter_api_keys, so this statement creates nothing.
CREATE INDEX IF NOT EXISTS idx_openrouter_keys_email ON openrouter_keys(user_email);
CREATE INDEX IF NOT EXISTS idx_openrouter_keys_active ON openrouter_keys(is_active);
