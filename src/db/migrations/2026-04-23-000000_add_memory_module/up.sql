-- AI memory: subjects of study, the sources imported into them, the chapters cut from the sources
-- and the page images of each chapter. Children go with their parents.

CREATE TABLE IF NOT EXISTS memory_subjects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL, -- 'textbook', 'note', 'other'
    description TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_memory_subjects_kind ON memory_subjects(kind);
CREATE UNIQUE INDEX IF NOT EXISTS idx_memory_subjects_name_kind ON memory_subjects(name, kind);

CREATE TABLE IF NOT EXISTS memory_sources (
    id TEXT PRIMARY KEY,
    subject_id TEXT NOT NULL REFERENCES memory_subjects(id) ON DELETE CASCADE,
    original_filename TEXT NOT NULL,
    stored_path TEXT NOT NULL,
    total_pages INTEGER,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_memory_sources_subject ON memory_sources(subject_id);

CREATE TABLE IF NOT EXISTS memory_chapters (
    id TEXT PRIMARY KEY,
    subject_id TEXT NOT NULL REFERENCES memory_subjects(id) ON DELETE CASCADE,
    source_id TEXT NOT NULL REFERENCES memory_sources(id) ON DELETE CASCADE,
    chapter_index INTEGER NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    page_from INTEGER NOT NULL,
    page_to INTEGER NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_memory_chapters_subject ON memory_chapters(subject_id);
CREATE INDEX IF NOT EXISTS idx_memory_chapters_source ON memory_chapters(source_id);

CREATE TABLE IF NOT EXISTS memory_chapter_pages (
    id TEXT PRIMARY KEY,
    chapter_id TEXT NOT NULL REFERENCES memory_chapters(id) ON DELETE CASCADE,
    page_number INTEGER NOT NULL,
    image_path TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_memory_chapter_pages_chapter ON memory_chapter_pages(chapter_id);
