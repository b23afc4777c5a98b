-- Removes the routing tables.
DROP INDEX IF EXISTS idx_rovik_decisions_license_created;
DROP TABLE IF EXISTS rovik_decisions;
DROP TABLE IF EXISTS rovik_settings;
