-- Office documents live as projects whose content is a file on disk.

ALTER TABLE projects ADD COLUMN office_kind TEXT;
ALTER TABLE projects ADD COLUMN office_path TEXT;
