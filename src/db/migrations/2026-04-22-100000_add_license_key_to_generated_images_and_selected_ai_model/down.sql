-- Rebuilds generated_images and selected_ai_model without license_key, keeping their rows.
DROP INDEX IF EXISTS idx_generated_images_license;
DROP INDEX IF EXISTS idx_selected_ai_model_license;

CREATE TABLE generated_images_without_license_key (
    id TEXT,
    prompt TEXT,
    url TEXT,
    model TEXT
);
INSERT INTO generated_images_without_license_key (id, prompt, url, model)
SELECT id, prompt, url, model FROM generated_images;
DROP TABLE generated_images;
ALTER TABLE generated_images_without_license_key RENAME TO generated_images;

CREATE TABLE selected_ai_model_without_license_key (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    model_id TEXT NOT NULL,
    model_name TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'openrouter',
    supports_vision INTEGER NOT NULL DEFAULT 0,
    context_length INTEGER,
    selected_at INTEGER NOT NULL,
    UNIQUE(model_id)
);
INSERT INTO selected_ai_model_without_license_key
    (id, model_id, model_name, provider, supports_vision, context_length, selected_at)
SELECT id, model_id, model_name, provider, supports_vision, context_length, selected_at FROM selected_ai_model;
DROP TABLE selected_ai_model;
ALTER TABLE selected_ai_model_without_license_key RENAME TO selected_ai_model;

CREATE INDEX IF NOT EXISTS idx_selected_ai_model_selected_at ON selected_ai_model(selected_at DESC);
CREATE INDEX IF NOT EXISTS idx_selected_ai_model_provider ON selected_ai_model(provider);
