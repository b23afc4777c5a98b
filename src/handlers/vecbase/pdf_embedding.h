// PDF embeddings: embed_pdf cuts a PDF's text into overlapping word chunks, embeds them with the
// local sentence model or the remote embedding service and replaces the PDF's rows in the vector
// store's pdf_embeddings_v2, then records the PDF in the main store's pdf_embedding_status;
// search_pdf_embeddings, get_pdf_embedding_status and delete_pdf_embeddings use that index.
//
// Runs of embed_pdf for one resolved path are serialised, and its delete and every group of new
// rows are written in one transaction, so a failed write leaves the old rows in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace platform {
class AppHandle;
struct DataFolder;
}  // namespace platform

namespace handlers::vecbase {

inline constexpr std::size_t kChunkWords = 420;
inline constexpr std::size_t kChunkOverlap = 70;
inline constexpr std::size_t kEmbedBatch = 64;
inline constexpr std::size_t kWriteGroup = 96;
inline constexpr std::string_view kPdfProgressEvent = "pdf_embedding_progress";

// "user/<rest>" or "user\<rest>": <data>/<rest> (only that leading folder name is taken away); a
// path that exists as given (relative ones from the working folder): unchanged; anything else:
// <data>/user/images/documents/<text>.
std::string resolve_pdf_path(const std::filesystem::path& data_dir, std::string_view text);

// Chunks of at most 420 words joined with single spaces; chunk k starts at word 350 k and the last
// ends at the last word.
std::vector<std::string> chunk_words(const std::vector<std::string_view>& words);

// embed_pdf (pdfPath, apiKey, embeddingModel?): {"success": true, "pdf_path", "pdf_name",
// "chunks_embedded", "total_chunks", "processing_ms"}. Events "pdf_embedding_progress" {"pdf_path"
// (as given), "pdf_name", "stage", "message", "current", "total"}. Errors: "Failed to get app data
// directory"; "PDF file not found: <path>"; "Failed to extract text from PDF: <cause>"; "PDF
// contains no extractable text"; "No chunks generated from PDF text"; the embedders' texts;
// "Failed to create Vecbase directory: ", "Failed to connect Vecbase: ", "Failed to create Vecbase
// table: ", "Failed deleting Vecbase rows: ", "Failed to build Vecbase record batch: ", "Failed
// inserting into Vecbase: " (+ cause); the store pool's connection error; "Failed to update
// embedding status: <cause>".
core::Result<core::Json> embed_pdf(const std::string& pdf_path, const std::string& api_key,
                                   const std::optional<std::string>& embedding_model, platform::AppHandle app,
                                   const platform::DataFolder& data);

// search_pdf_embeddings (query, apiKey, embeddingModel?, limit?, pdfPath?): {"success": true,
// "results": [{"id", "pdf_path", "pdf_name", "chunk_text" (first 1,400 characters), "chunk_index",
// "page_number", "similarity" (null when not finite)}], "retrieved_count"}. L = limit (5 when
// absent, at least 1), K = max(8, 3 L) candidates; with no hit under a path, a search of 3 K rows
// kept by file name. Errors: the embedders' texts; "No query embedding generated"; the store's
// texts ("Vecbase vector query failed: ", "Vecbase vector search failed: ", "Vecbase stream
// collect failed: " + cause).
core::Result<core::Json> search_pdf_embeddings(const std::string& query, const std::string& api_key,
                                               const std::optional<std::string>& embedding_model,
                                               std::optional<std::int32_t> limit,
                                               const std::optional<std::string>& pdf_path,
                                               const platform::DataFolder& data);

// get_pdf_embedding_status (pdfPath?): {"success": true, "statuses": [...]} from a connection of
// its own to the main store. "Failed to open database: ", "Failed to prepare query: ", "Failed to
// execute query: ", "Failed to read row: " (+ cause).
core::Result<core::Json> get_pdf_embedding_status(const std::optional<std::string>& pdf_path,
                                                  const platform::DataFolder& data);

// delete_pdf_embeddings (pdfPath): the PDF's rows deleted, its status row reset; {"success": true,
// "message": "Embeddings deleted successfully"}. The store's texts, "Failed deleting Vecbase rows:
// <cause>", the pool's connection error, "Failed to update embedding status: <cause>".
core::Result<core::Json> delete_pdf_embeddings(const std::string& pdf_path, const platform::DataFolder& data);

}  // namespace handlers::vecbase
