-- Back to one page per answer sheet: removes the page table first, then the added columns.
DROP INDEX IF EXISTS idx_ase_sheet_pages_sheet;
DROP TABLE IF EXISTS ase_sheet_pages;
ALTER TABLE ase_question_results DROP COLUMN page_no;
ALTER TABLE ase_answer_sheets DROP COLUMN overall_comment;
ALTER TABLE ase_answer_sheets DROP COLUMN roll_no;
ALTER TABLE ase_answer_sheets DROP COLUMN student_name;
ALTER TABLE ase_assessments DROP COLUMN group_name;
ALTER TABLE ase_assessments DROP COLUMN group_id;
ALTER TABLE ase_assessments DROP COLUMN instructions;
