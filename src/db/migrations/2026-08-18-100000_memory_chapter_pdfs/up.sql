-- Paths of the compressed chapter and book PDFs and of the page thumbnails.

ALTER TABLE memory_chapters ADD COLUMN pdf_path TEXT;
ALTER TABLE memory_sources ADD COLUMN book_pdf_path TEXT;
ALTER TABLE memory_chapter_pages ADD COLUMN thumb_path TEXT;
