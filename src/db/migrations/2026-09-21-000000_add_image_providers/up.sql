-- The image-generation provider each account uses.

CREATE TABLE IF NOT EXISTS image_provider_selection (
    license_key TEXT NOT NULL PRIMARY KEY,
    provider_id TEXT NOT NULL DEFAULT 'duzive',
    model TEXT,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
