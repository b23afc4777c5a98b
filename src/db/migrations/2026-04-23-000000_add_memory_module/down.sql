-- Removes the AI memory tables, children first.
DROP INDEX IF EXISTS idx_memory_chapter_pages_chapter;
DROP TABLE IF EXISTS memory_chapter_pages;
DROP INDEX IF EXISTS idx_memory_chapters_source;
DROP INDEX IF EXISTS idx_memory_chapters_subject;
DROP TABLE IF EXISTS memory_chapters;
DROP INDEX IF EXISTS idx_memory_sources_subject;
DROP TABLE IF EXISTS memory_sources;
DROP INDEX IF EXISTS idx_memory_subjects_name_kind;
DROP INDEX IF EXISTS idx_memory_subjects_kind;
DROP TABLE IF EXISTS memory_subjects;
