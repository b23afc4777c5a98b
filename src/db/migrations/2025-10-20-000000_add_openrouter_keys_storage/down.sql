-- Removes openrouter_keys. idx_openrouter_keys_email belongs to openrouter_api_keys and stays.
DROP INDEX IF EXISTS idx_openrouter_keys_active;
DROP INDEX IF EXISTS idx_openrouter_keys_license;
DROP TABLE IF EXISTS openrouter_keys;
