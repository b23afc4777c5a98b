// PDF embeddings (see pdf_embedding.h).
#include "handlers/vecbase/pdf_embedding.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/private_files.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "db/rows_accounts.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/embedding/local_embedding.h"
#include "handlers/embedding/remote_embedding.h"
#include "handlers/vecbase/text_rules.h"
#include "handlers/vecbase/vector_store.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::vecbase {

namespace fs = std::filesystem;

namespace {

// Makes PDF documents searchable by meaning. Embedding extracts the text, cuts it into overlapping
// runs of words, turns these into vectors batch by batch, replaces the document's rows in the
// vector store and then records the result in the database. Searching embeds the query, fetches
// more hits than asked for and thins them out. The path from resolve_pdf_path ties the parts
// together: rows and status records are stored, looked up and removed by it.
constexpr std::size_t kResultChars = 1400;

std::string store_failure(const SearchFailure& failure) {
    switch (failure.stage) {
    case SearchFailure::Stage::query:
        return "Vecbase vector query failed: " + failure.cause;
    case SearchFailure::Stage::search:
        return "Vecbase vector search failed: " + failure.cause;
    case SearchFailure::Stage::collect:
        return "Vecbase stream collect failed: " + failure.cause;
    }
    // Reached only by a stage value outside the cases above; the cause then goes out without a
    // prefix.
    return failure.cause;
}

core::Result<Store> open_pdf_store(const fs::path& data_dir) {
    auto store = connect_vector_store(data_dir);
    if (!store) return core::fail(store.error());
    if (auto opened = store->open_table(Table::pdf_embeddings); !opened)
        return core::fail("Failed to create Vecbase table: " + opened.error());
    return store;
}

// The name goes into JSON and the stored rows, so a path ending in a separator (which has no file
// name) or a name that is not UTF-8 gives "unknown".
std::string file_name_of(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (name.empty() || !core::is_valid_utf8(name)) return "unknown";
    return name;
}

core::Json optional_count(std::optional<std::uint64_t> value) {
    if (!value) return nullptr;
    return *value;
}

// Holds references, so the handle and both strings must outlive it; in embed_pdf they do. Its
// pdf_path is the text the caller sent, not the resolved path, so a listener can match events to
// its own request.
struct Progress {
    platform::AppHandle& app;
    const std::string& pdf_path;
    const std::string& pdf_name;

    // Stages without a count send null for current and total; the keys are present either way.
    void send(std::string_view stage, std::string_view message, std::optional<std::uint64_t> current = std::nullopt,
              std::optional<std::uint64_t> total = std::nullopt) const {
        core::Json payload{{"pdf_path", pdf_path}, {"pdf_name", pdf_name},         {"stage", stage},
                           {"message", message},   {"current", optional_count(current)}, {"total", optional_count(total)}};
        app.shell().emit(kPdfProgressEvent, payload);
    }
};

core::Result<std::string> extract_pdf_text(const std::string& path) {
    std::error_code error;
    // With the error_code overload a failed check doesn't throw but counts as missing, so an
    // unreadable folder also gives "not found".
    if (!fs::exists(path, error)) return core::fail("PDF file not found: " + path);
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to extract text from PDF: " + table.error());
    auto pages = (*table)->pdf_page_texts(path);
    if (!pages) return core::fail("Failed to extract text from PDF: " + pages.error());
    // All pages become one text, so a chunk can run across a page break. Empty pages at the start
    // add no newline, later ones do: "", "A", "", "B" gives "A\n\nB".
    std::string text;
    for (const auto& page : *pages) {
        if (!text.empty()) text += '\n';
        text += page;
    }
    return text;
}

// Uses the same splitter as the chunking, so a text that is not blank has at least one word and
// gives at least one chunk.
bool is_blank(std::string_view text) { return split_words(text).empty(); }

}  // namespace

// The result is the key of a document's rows and status. If these rules change, entries stored
// under the old form are no longer found by search, status or delete.
std::string resolve_pdf_path(const fs::path& data_dir, std::string_view text) {
    if (text.starts_with("user/") || text.starts_with("user\\"))
        return core::lossy_utf8((data_dir / std::string(text.substr(5))).string());
    std::error_code error;
    // A relative path is looked up from the process's working directory. A path that exists is
    // returned exactly as given, without normalising, so two spellings of one file are two keys.
    if (fs::exists(fs::path(std::string(text)), error)) return std::string(text);
    // A bare name such as "a.pdf" lands in the documents folder. An absolute path that no longer
    // exists comes back as itself, because operator/ drops the left side when the right side is
    // absolute; rows of a deleted file can still be addressed this way.
    return core::lossy_utf8((data_dir / "user" / "images" / "documents" / std::string(text)).string());
}

// Slides a window of kChunkWords over the words, each window starting kChunkOverlap words before
// the end of the last. With sizes 5 and 2, 11 words give the chunks 0-4, 3-7 and 6-10. The overlap
// must be smaller than the window, or start would not move forward. No words give no chunks.
std::vector<std::string> chunk_words(const std::vector<std::string_view>& words) {
    std::vector<std::string> chunks;
    const std::uint64_t n = words.size();
    std::uint64_t start = 0;
    while (start < n) {
        const std::uint64_t end = std::min<std::uint64_t>(start + kChunkWords, n);
        std::string chunk;
        for (std::uint64_t i = start; i < end; ++i) {
            if (i > start) chunk += ' ';
            chunk += words[i];
        }
        chunks.push_back(std::move(chunk));
        // Ends once a window has reached the last word. Without this, start would be set to n -
        // kChunkOverlap again and again, and the loop would add the same tail forever.
        if (start + kChunkWords >= n) break;
        start = end - kChunkOverlap;
    }
    return chunks;
}

// Nothing is written until every batch has been embedded, so a failure in extracting or embedding
// leaves the rows of an earlier run as they were. The blank-text case also sends a "failed" event;
// other failures are told by the returned error alone.
core::Result<core::Json> embed_pdf(const std::string& pdf_path, const std::string& api_key,
                                   const std::optional<std::string>& embedding_model, platform::AppHandle app,
                                   const platform::DataFolder& data) {
    // Taken before the lock, so processing_ms includes the time spent waiting for another run on
    // the same path.
    const auto started = std::chrono::steady_clock::now();
    const auto remote = embedding::choose_remote_embedding(api_key, embedding_model);
    std::string label = remote ? embedding::kRemoteModelPrefix + remote->model : embedding::kLocalModelLabel;
    const std::string resolved = resolve_pdf_path(data.path, pdf_path);
    const std::string name = file_name_of(resolved);
    const Progress progress{app, pdf_path, name};

    // One run at a time for a path: a second run waits, then replaces the first one's rows.
    std::lock_guard run_lock(core::lock_for_path("vecbase-embed:" + resolved));

    progress.send("extracting", "Extracting text from PDF...");
    auto text = extract_pdf_text(resolved);
    if (!text) return core::fail(text.error());
    if (is_blank(*text)) {
        progress.send("failed", "PDF contains no extractable text");
        return core::fail("PDF contains no extractable text");
    }
    progress.send("chunking", "Chunking PDF text...");
    // The words are views into *text, which must stay alive during this call; the chunks are
    // copies.
    const std::vector<std::string> chunks = chunk_words(split_words(*text));
    if (chunks.empty()) return core::fail("No chunks generated from PDF text");
    const std::uint64_t total = chunks.size();

    std::vector<PdfChunkRow> rows;
    std::uint64_t processed = 0;
    // The last batch may be shorter: 10 chunks in batches of 4 would be 0-3, 4-7 and 8-9.
    for (std::size_t start = 0; start < chunks.size(); start += kEmbedBatch) {
        const std::size_t end = std::min(chunks.size(), start + kEmbedBatch);
        const std::vector<std::string> batch(chunks.begin() + static_cast<std::ptrdiff_t>(start),
                                             chunks.begin() + static_cast<std::ptrdiff_t>(end));
        // Sent before the batch is embedded, so current counts the chunks of earlier batches and
        // starts at 0.
        progress.send("embedding", "Generating local embeddings...", processed, total);
        std::vector<embedding::Vector> vectors;
        if (remote) {
            auto embedded = embedding::embed_texts_remote_with_fallback(remote->api_key, batch, remote->model);
            if (!embedded) return core::fail(embedded.error());
            // The fallback may have answered with another model than the one asked for, so the
            // label follows the answer. The status record below gets the label of the last batch.
            label = embedding::kRemoteModelPrefix + embedded->model;
            vectors = std::move(embedded->vectors);
        } else {
            auto embedded = embedding::embed_texts_locally(batch);
            if (!embedded) return core::fail(embedded.error());
            vectors = std::move(*embedded);
        }
        // If fewer vectors than chunks come back, the chunks at the end of the batch get no row.
        // The reply shows this as chunks_embedded below total_chunks.
        const std::size_t paired = std::min(batch.size(), vectors.size());
        for (std::size_t i = 0; i < paired; ++i) {
            PdfChunkRow row;
            // New on each run, so earlier rows can't be replaced by id; the write below goes by
            // pdf_path.
            row.id = core::uuid_v4();
            row.pdf_path = resolved;
            row.pdf_name = name;
            row.chunk_text = batch[i];
            // The position in the whole document, which the search needs to recognise neighbouring
            // chunks.
            row.chunk_index = static_cast<std::int32_t>(processed + i);
            row.embedding_model = label;
            row.vector = std::move(vectors[i]);
            rows.push_back(std::move(row));
        }
        // Advances by the batch, not by the rows made, so that chunk_index stays true to the
        // document after a short answer.
        processed += batch.size();
    }

    progress.send("indexing", "Writing vectors to Vecbase...", processed, total);
    if (!rows.empty()) {
        auto store = open_pdf_store(data.path);
        if (!store) return core::fail(store.error());
        const WriteTexts texts{"Failed deleting Vecbase rows: ", "Failed to build Vecbase record batch: ",
                               "Failed inserting into Vecbase: "};
        if (auto written = store->replace_pdf_rows(Filter::equal("pdf_path", resolved), rows, kWriteGroup, texts); !written)
            return core::fail(written.error());
    }
    const auto written_rows = static_cast<std::uint64_t>(rows.size());
    // Comes after the vector write, so a failed write is never recorded as embedded. If this
    // update itself fails, the new rows are already in the store and the caller still gets an
    // error.
    auto status = db::with_connection([&](db::Connection& conn) -> core::Result<void> {
        auto recorded = db::record_pdf_embedded(conn, resolved, name, label, static_cast<std::int32_t>(written_rows));
        if (!recorded) return core::fail("Failed to update embedding status: " + recorded.error());
        return {};
    });
    if (!status) return core::fail(status.error());
    progress.send("done", "PDF is indexed and ready for retrieval.", written_rows, total);

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return core::Json{{"success", true},
                      {"pdf_path", resolved},
                      {"pdf_name", name},
                      {"chunks_embedded", written_rows},
                      {"total_chunks", total},
                      {"processing_ms", static_cast<std::uint64_t>(elapsed.count())}};
}

core::Result<core::Json> search_pdf_embeddings(const std::string& query, const std::string& api_key,
                                               const std::optional<std::string>& embedding_model,
                                               std::optional<std::int32_t> limit,
                                               const std::optional<std::string>& pdf_path,
                                               const platform::DataFolder& data) {
    // Raised to 1 before the cast to unsigned, since a negative limit would otherwise turn into a
    // huge number. Without a limit it is 5.
    const std::uint64_t wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(1, limit.value_or(5)));
    // Fetches spare hits, because neighbouring chunks are dropped below: 5 wanted asks for 15, and
    // 2 wanted asks for 8, the minimum.
    const std::uint64_t candidates = std::max<std::uint64_t>(8, 3 * wanted);
    // Chosen by the same rule as in embed_pdf.
    const auto remote = embedding::choose_remote_embedding(api_key, embedding_model);
    std::optional<std::string> resolved;
    if (pdf_path) resolved = resolve_pdf_path(data.path, *pdf_path);

    std::vector<embedding::Vector> vectors;
    if (remote) {
        auto embedded = embedding::embed_texts_remote_with_fallback(remote->api_key, {query}, remote->model);
        if (!embedded) return core::fail(embedded.error());
        vectors = std::move(embedded->vectors);
    } else {
        auto embedded = embedding::embed_texts_locally({query});
        if (!embedded) return core::fail(embedded.error());
        vectors = std::move(*embedded);
    }
    if (vectors.empty()) return core::fail("No query embedding generated");

    auto store = open_pdf_store(data.path);
    if (!store) return core::fail(store.error());
    std::optional<Filter> filter;
    if (resolved) filter = Filter::equal("pdf_path", *resolved);
    auto hits = store->search_pdf(vectors.front(), candidates, filter);
    if (!hits) return core::fail(store_failure(hits.error()));
    // Nothing is stored under this exact path, but the document may have been embedded from
    // another folder. The search is repeated over all documents and only hits with the same file
    // name are kept, so a different document of the same name can match too.
    if (hits->empty() && resolved) {
        const fs::path file_name = fs::path(*resolved).filename();
        const std::string name = file_name.string();
        if (!name.empty() && core::is_valid_utf8(name)) {
            // Three times as many, for example 45 instead of 15, since the name filter runs after
            // the search and removes other documents' hits. The value stops at the maximum instead
            // of wrapping round.
            const std::uint64_t wider = candidates > UINT64_MAX / 3 ? UINT64_MAX : 3 * candidates;
            auto all = store->search_pdf(vectors.front(), wider, std::nullopt);
            if (!all) return core::fail(store_failure(all.error()));
            // A hit stays if either its stored name or the last part of its stored path matches.
            std::erase_if(*all, [&](const PdfChunkHit& hit) {
                return hit.pdf_name != name && fs::path(hit.pdf_path).filename().string() != name;
            });
            hits = std::move(all);
        }
    }
    // Highest score first; NaN counts as equal to everything and keeps its place.
    std::stable_sort(hits->begin(), hits->end(), [](const PdfChunkHit& a, const PdfChunkHit& b) {
        if (std::isnan(a.score) || std::isnan(b.score)) return false;
        return a.score > b.score;
    });
    core::Json results = core::Json::array();
    // Points into *hits, which must not be sorted or resized from here on.
    std::vector<const PdfChunkHit*> kept;
    for (const PdfChunkHit& hit : *hits) {
        if (kept.size() >= wanted) break;
        // Adjacent chunks share their overlapping words, so a hit next to a better one from the
        // same document is skipped. If chunks 7, 8 and 9 rank in that order, 7 is kept, 8 is
        // dropped, and 9 is kept because it is compared with kept hits only. The reply can
        // therefore hold fewer results than wanted.
        const bool neighbour = std::any_of(kept.begin(), kept.end(), [&](const PdfChunkHit* other) {
            // Widened to 64 bits so that the subtraction can't overflow.
            const std::int64_t gap = std::int64_t{other->chunk_index} - std::int64_t{hit.chunk_index};
            return other->pdf_path == hit.pdf_path && gap >= -1 && gap <= 1;
        });
        if (neighbour) continue;
        kept.push_back(&hit);
        core::Json similarity = nullptr;
        // JSON has no NaN or infinity, so such a score is sent as null.
        if (std::isfinite(hit.score)) similarity = static_cast<double>(hit.score);
        core::Json page = nullptr;
        if (hit.page_number) page = *hit.page_number;
        // The text is shortened in the reply only; the stored row has the full chunk.
        results.push_back(core::Json{{"id", hit.id},
                                     {"pdf_path", hit.pdf_path},
                                     {"pdf_name", hit.pdf_name},
                                     {"chunk_text", cut_to_chars(hit.chunk_text, kResultChars)},
                                     {"chunk_index", hit.chunk_index},
                                     {"page_number", page},
                                     {"similarity", similarity}});
    }
    // Read before results is moved into the reply; afterwards the size would no longer be the real
    // one.
    const std::size_t count = results.size();
    return core::Json{{"success", true}, {"results", std::move(results)}, {"retrieved_count", count}};
}

// Opens the database file under the given data folder itself, where embedding and deleting go
// through db::with_connection.
core::Result<core::Json> get_pdf_embedding_status(const std::optional<std::string>& pdf_path,
                                                  const platform::DataFolder& data) {
    auto conn = db::open_store_connection(data.path / "db" / "database.sqlite");
    if (!conn) return core::fail("Failed to open database: " + conn.error());
    std::optional<std::string> resolved;
    if (pdf_path) resolved = resolve_pdf_path(data.path, *pdf_path);
    // The view points into resolved, which has to outlive this call. Without a path no filter is
    // passed.
    auto statuses = db::load_pdf_embedding_statuses(*conn, resolved ? std::optional<std::string_view>(*resolved) : std::nullopt);
    if (!statuses) return core::fail(statuses.error());
    core::Json list = core::Json::array();
    for (const auto& status : *statuses) list.push_back(status);
    return core::Json{{"success", true}, {"statuses", std::move(list)}};
}

// Removes the vectors first and resets the status second. If the reset fails, the rows are already
// gone and the status still shows its old value until a later call succeeds. The PDF file itself
// is not touched and need not exist.
core::Result<core::Json> delete_pdf_embeddings(const std::string& pdf_path, const platform::DataFolder& data) {
    const std::string resolved = resolve_pdf_path(data.path, pdf_path);
    auto store = open_pdf_store(data.path);
    if (!store) return core::fail(store.error());
    if (auto removed = store->delete_rows(Table::pdf_embeddings, Filter::equal("pdf_path", resolved)); !removed)
        return core::fail("Failed deleting Vecbase rows: " + removed.error());
    auto reset = db::with_connection([&](db::Connection& conn) -> core::Result<void> {
        auto changed = db::reset_pdf_embedding_status(conn, resolved);
        if (!changed) return core::fail("Failed to update embedding status: " + changed.error());
        return {};
    });
    if (!reset) return core::fail(reset.error());
    return core::Json{{"success", true}, {"message", "Embeddings deleted successfully"}};
}

}  // namespace handlers::vecbase
