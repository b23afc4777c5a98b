-- Removes openrouter_api_keys and its indexes.
DROP INDEX IF EXISTS idx_openrouter_keys_sync;
DROP INDEX IF EXISTS idx_openrouter_keys_email;
DROP TABLE IF EXISTS openrouter_api_keys;
