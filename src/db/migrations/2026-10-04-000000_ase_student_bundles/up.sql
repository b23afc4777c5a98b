-- An answer sheet becomes a whole student script of several pages. Every sheet that exists already
-- gets its one page.

ALTER TABLE ase_assessments ADD COLUMN instructions TEXT;
ALTER TABLE ase_assessments ADD COLUMN group_id TEXT;
ALTER TABLE ase_assessments ADD COLUMN group_name TEXT;

ALTER TABLE ase_answer_sheets ADD COLUMN student_name TEXT;
ALTER TABLE ase_answer_sheets ADD COLUMN roll_no TEXT;
ALTER TABLE ase_answer_sheets ADD COLUMN overall_comment TEXT;

ALTER TABLE ase_question_results ADD COLUMN page_no INTEGER;

CREATE TABLE IF NOT EXISTS ase_sheet_pages (
    id TEXT PRIMARY KEY,
    answer_sheet_id TEXT NOT NULL REFERENCES ase_answer_sheets(id) ON DELETE CASCADE,
    page_no INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_ase_sheet_pages_sheet ON ase_sheet_pages(answer_sheet_id);

INSERT INTO ase_sheet_pages (id, answer_sheet_id, page_no, file_path)
SELECT id || '-p1', id, 1, file_path FROM ase_answer_sheets;
