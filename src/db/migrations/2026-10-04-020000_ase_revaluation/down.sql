-- Removes the revaluation columns.
ALTER TABLE ase_question_results DROP COLUMN original_score;
ALTER TABLE ase_answer_sheets DROP COLUMN original_total;
ALTER TABLE ase_assessments DROP COLUMN mode;
