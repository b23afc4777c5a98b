-- Removes the PDF and thumbnail path columns.
ALTER TABLE memory_chapter_pages DROP COLUMN thumb_path;
ALTER TABLE memory_sources DROP COLUMN book_pdf_path;
ALTER TABLE memory_chapters DROP COLUMN pdf_path;
