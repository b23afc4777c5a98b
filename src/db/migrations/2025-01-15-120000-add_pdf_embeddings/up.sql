-- Embedded PDF chunks and the embedding status of each PDF.

CREATE TABLE IF NOT EXISTS pdf_embeddings (
    id TEXT PRIMARY KEY,
    pdf_path TEXT NOT NULL,
    pdf_name TEXT NOT NULL,
    chunk_text TEXT NOT NULL,
    chunk_index INTEGER NOT NULL,
    page_number INTEGER,
    embedding BLOB NOT NULL, -- the embedding vector stored as a BLOB
    embedding_model TEXT NOT NULL DEFAULT 'openai/text-embedding-3-small',
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_pdf_embeddings_path ON pdf_embeddings(pdf_path);
CREATE INDEX IF NOT EXISTS idx_pdf_embeddings_name ON pdf_embeddings(pdf_name);
CREATE INDEX IF NOT EXISTS idx_pdf_embeddings_created ON pdf_embeddings(created_at);

CREATE TABLE IF NOT EXISTS pdf_embedding_status (
    id TEXT PRIMARY KEY,
    pdf_path TEXT NOT NULL UNIQUE,
    pdf_name TEXT NOT NULL,
    is_embedded BOOLEAN NOT NULL DEFAULT 0,
    embedding_model TEXT NOT NULL DEFAULT 'openai/text-embedding-3-small',
    total_chunks INTEGER DEFAULT 0,
    last_embedded_at TIMESTAMP,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_pdf_embedding_status_path ON pdf_embedding_status(pdf_path);
CREATE INDEX IF NOT EXISTS idx_pdf_embedding_status_embedded ON pdf_embedding_status(is_embedded);
