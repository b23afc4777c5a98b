-- The user's own provider keys, encrypted, and the chat provider each account uses.

CREATE TABLE IF NOT EXISTS byok_credentials (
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

CREATE TABLE IF NOT EXISTS cloud_provider_selection (
    license_key TEXT NOT NULL PRIMARY KEY,
    provider_id TEXT NOT NULL DEFAULT 'duzive',
    model TEXT,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
