-- Removes ai_practicals_state.
DROP INDEX IF EXISTS idx_ai_practicals_state_license;
DROP TABLE IF EXISTS ai_practicals_state;
