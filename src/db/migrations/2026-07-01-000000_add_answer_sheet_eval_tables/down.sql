-- Removes the answer-sheet evaluation tables, results and sheets first.
DROP INDEX IF EXISTS idx_ase_question_results_sheet;
DROP TABLE IF EXISTS ase_question_results;
DROP INDEX IF EXISTS idx_ase_answer_sheets_student;
DROP INDEX IF EXISTS idx_ase_answer_sheets_assessment;
DROP TABLE IF EXISTS ase_answer_sheets;
DROP INDEX IF EXISTS idx_ase_answer_keys_assessment;
DROP TABLE IF EXISTS ase_answer_keys;
DROP INDEX IF EXISTS idx_ase_students_assessment;
DROP TABLE IF EXISTS ase_students;
DROP INDEX IF EXISTS idx_ase_assessments_license;
DROP TABLE IF EXISTS ase_assessments;
