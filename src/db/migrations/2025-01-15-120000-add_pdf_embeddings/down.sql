-- Removes the PDF embedding tables.
DROP INDEX IF EXISTS idx_pdf_embedding_status_embedded;
DROP INDEX IF EXISTS idx_pdf_embedding_status_path;
DROP TABLE IF EXISTS pdf_embedding_status;
DROP INDEX IF EXISTS idx_pdf_embeddings_created;
DROP INDEX IF EXISTS idx_pdf_embeddings_name;
DROP INDEX IF EXISTS idx_pdf_embeddings_path;
DROP TABLE IF EXISTS pdf_embeddings;
