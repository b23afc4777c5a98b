-- Key/value state of the AI practicals, one value per key and account.

CREATE TABLE IF NOT EXISTS ai_practicals_state (
    license_key TEXT NOT NULL DEFAULT '',
    key TEXT NOT NULL,
    value TEXT NOT NULL, -- JSON text, stored without parsing
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (license_key, key)
);

CREATE INDEX IF NOT EXISTS idx_ai_practicals_state_license ON ai_practicals_state(license_key);
