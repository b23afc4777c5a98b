-- Subjects belong to an account: the account key joins the subject's name and kind in the unique index.

ALTER TABLE memory_subjects ADD COLUMN license_key TEXT NOT NULL DEFAULT '';

CREATE INDEX IF NOT EXISTS idx_memory_subjects_license_key ON memory_subjects(license_key);

DROP INDEX IF EXISTS idx_memory_subjects_name_kind;
CREATE UNIQUE INDEX IF NOT EXISTS idx_memory_subjects_license_name_kind ON memory_subjects(license_key, name, kind);
