-- Scopes generated images and model selections by account key.

ALTER TABLE generated_images ADD COLUMN license_key TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_generated_images_license ON generated_images(license_key);

ALTER TABLE selected_ai_model ADD COLUMN license_key TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_selected_ai_model_license ON selected_ai_model(license_key);
