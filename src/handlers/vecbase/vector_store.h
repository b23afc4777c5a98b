// The vector store: the tables `pdf_embeddings_v2` (chunks of embedded PDFs) and `chat_memory`
// (remembered chat turns) in one SQLite file, db/vecbase/vecbase.sqlite below the data folder,
// outside the main store and its migrations. Vectors are 384 float32 numbers kept as 1,536-byte
// BLOBs (NULL allowed); rows are only appended and deleted, and a table's rowid order is its
// insertion order.
//
// Filters are a typed tree (equal, not equal, one of, always, all of) turned into SQL with every
// value bound as a parameter, never written into the statement. quote_filter_literal and
// filter_text give the filter language's written form, for logs and tests.
//
// Search is exact: the squared Euclidean distance in float32 to every row the filter keeps, the
// nearest k in distance order (ties and NaN in store order, NaN last). It scans an in-memory copy
// of each table's vectors and filter columns, one per store file for the process, kept in step
// with this process's writes and reloaded when a generation counter that every write bumps (in
// the same transaction) shows another writer; only the hits' texts are read from the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace handlers::vecbase {

inline constexpr std::size_t kDimension = 384;
using Vector = std::vector<float>;

enum class Table { pdf_embeddings, chat_memory };

// A condition on a table's text columns (pdf_embeddings: pdf_path, pdf_name; chat_memory: id,
// chat_id, app).
struct Filter {
    enum class Kind { always, equal, not_equal, one_of, all_of };
    Kind kind = Kind::always;
    std::string column;
    std::vector<std::string> values;  // one for equal / not_equal
    std::vector<Filter> parts;        // all_of

    static Filter always();
    static Filter equal(std::string column, std::string value);
    static Filter not_equal(std::string column, std::string value);
    static Filter one_of(std::string column, std::vector<std::string> values);
    static Filter all_of(std::vector<Filter> parts);
};

// Every single quote doubled.
std::string quote_filter_literal(std::string_view value);
// The filter in the store's filter language: "pdf_path = 'a''b'", "id IN ('x','y')", "true",
// "app = 'a' AND chat_id != 'c'".
std::string filter_text(const Filter& filter);

struct PdfChunkRow {
    std::string id;
    std::string pdf_path;
    std::string pdf_name;
    std::string chunk_text;
    std::int32_t chunk_index = 0;
    std::optional<std::int32_t> page_number;
    std::string embedding_model;
    std::optional<Vector> vector;
};

struct ChatMemoryRow {
    std::string id;
    std::string chat_id;
    std::string app;
    std::string role;
    std::string text;
    std::optional<std::string> title;
    std::int64_t created_at = 0;
    std::optional<Vector> vector;
};

struct PdfChunkHit {
    std::string id;
    std::string pdf_path;
    std::string pdf_name;
    std::string chunk_text;
    std::optional<std::int32_t> page_number;
    std::int32_t chunk_index = 0;
    float score = 0;  // 1 - squared distance, in float32
};

struct ChatMemoryHit {
    std::string id;
    std::string chat_id;
    std::string app;
    std::string role;
    std::string text;
    std::int64_t created_at = 0;
    std::optional<std::string> title;
    float similarity = 0;
};

// The error prefixes of one replacing write: old rows deleted, a group refused before writing, a
// group's write failed.
struct WriteTexts {
    std::string remove;
    std::string build;
    std::string insert;
};

// Where a search failed: the query vector refused, the scan, or reading the hits back.
struct SearchFailure {
    enum class Stage { query, search, collect };
    Stage stage = Stage::search;
    std::string cause;
};
template <class T>
using SearchResult = std::expected<T, SearchFailure>;

class Store {
public:
    ~Store();
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;

    // Creates the table when it is missing. Fails with the cause alone.
    core::Result<void> open_table(Table table);

    // Deletes the rows the filter keeps, in one transaction; fails with the cause alone.
    core::Result<void> delete_rows(Table table, const Filter& filter);

    // In one transaction: deletes the rows `replaced` keeps (none when absent), then appends the
    // rows in order, `group_size` rows to a statement group. Any failure rolls everything back and
    // answers its prefix from `texts` + the cause. A vector of another length than 384 is refused
    // with texts.build.
    core::Result<void> replace_pdf_rows(const std::optional<Filter>& replaced, const std::vector<PdfChunkRow>& rows,
                                        std::size_t group_size, const WriteTexts& texts);
    // The same, answering the sizes of the groups written.
    core::Result<std::vector<std::size_t>> replace_pdf_rows_in_groups(const std::optional<Filter>& replaced,
                                                                      const std::vector<PdfChunkRow>& rows,
                                                                      std::size_t group_size, const WriteTexts& texts);
    core::Result<void> replace_chat_rows(const std::optional<Filter>& replaced, const std::vector<ChatMemoryRow>& rows,
                                         const WriteTexts& texts);

    // The `limit` nearest rows the filter keeps (none: all rows), nearest first; a huge limit
    // reserves nothing. A query of another length than 384 fails at Stage::query.
    SearchResult<std::vector<PdfChunkHit>> search_pdf(const Vector& query, std::uint64_t limit,
                                                      const std::optional<Filter>& filter);
    SearchResult<std::vector<ChatMemoryHit>> search_chat(const Vector& query, std::uint64_t limit,
                                                         const std::optional<Filter>& filter);

    const std::filesystem::path& file() const;

    struct Impl;  // the connection and the process's copy of the store (vector_store.cpp)
    explicit Store(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Creates db/vecbase below the data folder and opens the store there (WAL, 30 s busy time-out).
// "Failed to create Vecbase directory: <cause>", "Failed to connect Vecbase: <cause>".
core::Result<Store> connect_vector_store(const std::filesystem::path& data_dir);

}  // namespace handlers::vecbase
