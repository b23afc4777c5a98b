-- Revaluation: an assessment's mode, and the first examiner's marks beside the recheck's.
ALTER TABLE ase_assessments ADD COLUMN mode TEXT NOT NULL DEFAULT 'evaluate';
ALTER TABLE ase_answer_sheets ADD COLUMN original_total REAL;
ALTER TABLE ase_question_results ADD COLUMN original_score REAL;
