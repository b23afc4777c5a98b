-- Removes the provider key and chat provider tables.
DROP TABLE IF EXISTS cloud_provider_selection;
DROP TABLE IF EXISTS byok_credentials;
