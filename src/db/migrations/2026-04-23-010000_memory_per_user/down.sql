-- Takes the account key off subjects again and restores the unique index over name and kind.
DROP INDEX IF EXISTS idx_memory_subjects_license_name_kind;
DROP INDEX IF EXISTS idx_memory_subjects_license_key;
ALTER TABLE memory_subjects DROP COLUMN license_key;
CREATE UNIQUE INDEX IF NOT EXISTS idx_memory_subjects_name_kind ON memory_subjects(name, kind);
