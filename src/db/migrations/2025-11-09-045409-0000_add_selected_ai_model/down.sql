-- Removes selected_ai_model.
DROP INDEX IF EXISTS idx_selected_ai_model_provider;
DROP INDEX IF EXISTS idx_selected_ai_model_selected_at;
DROP TABLE IF EXISTS selected_ai_model;
