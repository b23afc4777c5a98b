-- Removes the answer key text.
ALTER TABLE ase_answer_keys DROP COLUMN text_content;
