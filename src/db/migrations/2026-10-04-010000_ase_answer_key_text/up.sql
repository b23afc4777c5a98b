-- An answer key may carry its text, typed or extracted.
ALTER TABLE ase_answer_keys ADD COLUMN text_content TEXT;
