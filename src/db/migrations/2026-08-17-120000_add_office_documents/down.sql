-- Removes the office document columns of projects.
ALTER TABLE projects DROP COLUMN office_path;
ALTER TABLE projects DROP COLUMN office_kind;
