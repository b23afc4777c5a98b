// embed_pdf, search_pdf_embeddings, get_pdf_embedding_status and delete_pdf_embeddings through the
// dispatcher, on PDFs drawn with cairo, the local stand-in model, a fake embeddings endpoint on
// loopback and real SQLite files.
#include "handlers/vecbase/pdf_embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "cairo_pdf.h"
#include "core/json.h"
#include "db/sqlite.h"
#include "handlers/embedding/local_embedding.h"
#include "handlers/vecbase/text_rules.h"
#include "handlers/vecbase/vector_store.h"
#include "kit/fake_http_server.h"
#include "kit/test_app.h"
#include "local_model_env.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::vecbase;

// Names under user/ map into the data folder with either slash, by rewriting the text alone, since
// the data folder is not created here. A relative path that exists from the working directory
// stays as given, and a bare name that does not exist there lands in user/images/documents.
TEST(VecbasePdfPath, ResolvesAsTheTableSays) {
    testkit::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path work = temp.path() / "work";
    fs::create_directories(work / "docs");
    { std::ofstream(work / "docs" / "here.pdf") << "x"; }
    // The working directory belongs to the whole process. The docs/here.pdf case resolves to
    // itself because the file exists relative to this folder, so the change must come before the
    // cases run.
    fs::current_path(work);
    struct Case {
        std::string given;
        std::string resolved;
    };
    const std::vector<Case> cases{
        {"user/x.pdf", (data / "x.pdf").string()},
        {"user\\x.pdf", (data / "x.pdf").string()},
        {"user/superuser/a.pdf", (data / "superuser/a.pdf").string()},
        {"docs/here.pdf", "docs/here.pdf"},
        {"book.pdf", (data / "user/images/documents/book.pdf").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_pdf_path(data, c.given), c.resolved) << c.given;
}

// Chunks hold up to 420 words and start 350 apart, so neighbours share 70 words. With 770 words
// the second chunk ends exactly at the last word and no third one follows; word 771 opens a third
// chunk that starts at 700 and holds 71 words.
TEST(VecbaseChunks, WordCountsGiveOverlappingChunks) {
    struct Case {
        std::size_t words;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;  // first and one past the last word
    };
    const std::vector<Case> cases{{1, {{0, 1}}},
                                  {421, {{0, 420}, {350, 421}}},
                                  {770, {{0, 420}, {350, 770}}},
                                  {771, {{0, 420}, {350, 770}, {700, 771}}}};
    for (const auto& c : cases) {
        std::vector<std::string> storage;
        for (std::size_t i = 0; i < c.words; ++i) storage.push_back("w" + std::to_string(i));
        // The views point into the strings of storage, so storage must be complete before they are
        // taken. Growing it later could move the strings and leave the views dangling.
        std::vector<std::string_view> words(storage.begin(), storage.end());
        const auto chunks = chunk_words(words);
        ASSERT_EQ(chunks.size(), c.ranges.size()) << c.words;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            // Splitting the chunk again gives its words back, so its size and its first and last
            // word show the exact range. For 421 words the second chunk must hold 71 words, from
            // w350 to w420.
            const auto parts = split_words(chunks[k]);
            EXPECT_EQ(parts.size(), c.ranges[k].second - c.ranges[k].first);
            EXPECT_EQ(parts.front(), "w" + std::to_string(c.ranges[k].first));
            EXPECT_EQ(parts.back(), "w" + std::to_string(c.ranges[k].second - 1));
        }
    }
}

// Members are built in order and destroyed in reverse, so the model settings are in the
// environment before the app starts and stay there until it is gone.
class VecbasePdfCommands : public ::testing::Test {
protected:
    fs::path pdf(const std::string& name, std::size_t words) {
        const fs::path file = app.temp().path() / name;
        testpdf::write_pdf(file, testpdf::word_pages(words));
        return file;
    }
    // Returns the progress payloads in the order they were emitted, leaving out events of other
    // names. An empty stage keeps every progress payload, which lets a test compare the whole
    // sequence of stages.
    std::vector<core::Json> events(std::string_view stage = {}) {
        std::vector<core::Json> out;
        for (const auto& e : app.shell().emitted())
            if (e.event == kPdfProgressEvent && (stage.empty() || e.payload.at("stage") == stage)) out.push_back(e.payload);
        return out;
    }
    // Opens a store of its own on the app's data folder, so tests can count or write rows without
    // going through a command. It sees what the commands have committed.
    Store store() {
        auto s = connect_vector_store(app.data_dir());
        EXPECT_TRUE(s->open_table(Table::pdf_embeddings));
        return std::move(*s);
    }
    // Runs the text through the same local model the commands use when the key is empty. A row
    // stored with this vector is therefore an exact match for a search with the same text.
    handlers::embedding::Vector embed(const std::string& text) { return handlers::embedding::embed_texts_locally({text})->front(); }

    testkit::LocalModelEnv model;
    testkit::TestApp app;
};

TEST_F(VecbasePdfCommands, EmbedsInBatchesFindsAChunkByItsTextAndReplacesTheRowsOnARerun) {
    // The first chunk takes 420 words and each further one adds 350 new words, so 45570 words end
    // exactly on the last word of chunk 130.
    const fs::path file = pdf("long book.pdf", 420 + 129 * 350);  // 130 chunks
    auto result = app.invoke("embed_pdf", {{"pdfPath", file.string()}, {"apiKey", ""}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("pdf_path"), file.string());
    EXPECT_EQ(result->at("pdf_name"), "long book.pdf");
    EXPECT_EQ(result->at("chunks_embedded"), 130);
    EXPECT_EQ(result->at("total_chunks"), 130);

    // The three embedding entries are the batches of 64, 64 and 2 chunks that make up 130. Events
    // carry the stage in their payload, so the order here is the order the page receives.
    std::vector<std::string> stages;
    for (const auto& e : events()) stages.push_back(e.at("stage"));
    EXPECT_EQ(stages, (std::vector<std::string>{"extracting", "chunking", "embedding", "embedding", "embedding",
                                                "indexing", "done"}));
    const auto batches = events("embedding");
    // Progress is reported before a batch runs: current counts the chunks already embedded, which
    // gives 0, 64 and 128 out of 130.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batches[i].at("current"), 64 * i);
        EXPECT_EQ(batches[i].at("total"), 130);
        EXPECT_EQ(batches[i].at("message"), "Generating local embeddings...");
        EXPECT_EQ(batches[i].at("pdf_path"), file.string());
    }
    EXPECT_EQ(events("indexing")[0].at("current"), 130);
    EXPECT_EQ(events("done")[0].at("message"), "PDF is indexed and ready for retrieval.");

    // A chunk's own text finds that chunk with score 1.
    const std::string second = testpdf::fixture_words(350, 770);
    // Words 350 to 769 are exactly the range of chunk 1, so the query embeds to the vector stored
    // for it. The tolerance only covers float rounding.
    auto found = app.invoke("search_pdf_embeddings", {{"query", second}, {"apiKey", ""}, {"pdfPath", file.string()}, {"limit", 1}});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->at("retrieved_count"), 1);
    EXPECT_EQ(found->at("results")[0].at("chunk_index"), 1);
    EXPECT_NEAR(found->at("results")[0].at("similarity").get<double>(), 1.0, 1e-5);
    EXPECT_TRUE(found->at("results")[0].at("page_number").is_null());

    // A write failing in the second group leaves the old rows searchable and the status as it was.
    {
        // The trigger is added through a plain connection, because the store offers no way to make
        // a chosen row fail. Chunk 100 is reached after the old rows are deleted and earlier new
        // rows are inserted, so the rollback has real work to undo.
        auto raw = db::Connection::open(app.data_dir() / "db/vecbase/vecbase.sqlite");
        ASSERT_TRUE(raw->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON pdf_embeddings_v2 WHEN NEW.chunk_index "
                                       "= 100 BEGIN SELECT RAISE(ABORT, 'no room'); END;"));
    }
    auto failed = app.invoke("embed_pdf", {{"pdfPath", file.string()}, {"apiKey", ""}});
    ASSERT_FALSE(failed);
    // The text of the SQLite error is passed on behind a fixed prefix, so the trigger's own
    // message reaches the caller.
    EXPECT_EQ(failed.error(), "Failed inserting into Vecbase: no room");
    // The limit of 1000 is above the row count, so the size of the answer is the number of rows
    // for this PDF and the query text does not matter. A half-kept replacement would give a number
    // other than 130.
    EXPECT_EQ(store().search_pdf(embed("w1"), 1000, Filter::equal("pdf_path", file.string()))->size(), 130u);
    {
        auto raw = db::Connection::open(app.data_dir() / "db/vecbase/vecbase.sqlite");
        ASSERT_TRUE(raw->execute_batch("DROP TRIGGER refuse;"));
    }
    ASSERT_TRUE(app.invoke("embed_pdf", {{"pdfPath", file.string()}, {"apiKey", ""}}));
    // The rerun must give 130 again. Rows added beside the old ones instead of in their place
    // would give 260.
    EXPECT_EQ(store().search_pdf(embed("w1"), 1000, Filter::equal("pdf_path", file.string()))->size(), 130u);
    // Without a pdfPath the answer has an entry per embedded PDF, not per row, so 130 rows of one
    // file give a single status.
    auto statuses = app.invoke("get_pdf_embedding_status", core::Json::object());
    ASSERT_TRUE(statuses) << statuses.error();
    ASSERT_EQ(statuses->at("statuses").size(), 1u);
    EXPECT_EQ(statuses->at("statuses")[0].at("total_chunks"), 130);
    EXPECT_EQ(statuses->at("statuses")[0].at("embedding_model"), "sprig/all-MiniLM-L6-v2");

    auto removed = app.invoke("delete_pdf_embeddings", {{"pdfPath", file.string()}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, (core::Json{{"success", true}, {"message", "Embeddings deleted successfully"}}));
    // When a path is named, a PDF without rows still gets an entry, with is_embedded false and
    // zero chunks. Without a path such a PDF would not be listed.
    auto after = app.invoke("get_pdf_embedding_status", {{"pdfPath", file.string()}});
    EXPECT_EQ(after->at("statuses")[0].at("is_embedded"), false);
    EXPECT_EQ(after->at("statuses")[0].at("total_chunks"), 0);
    EXPECT_TRUE(store().search_pdf(embed("w1"), 10, std::nullopt)->empty());
    // Deleting a PDF that was never embedded counts as success, so callers need not check the
    // status first.
    EXPECT_TRUE(app.invoke("delete_pdf_embeddings", {{"pdfPath", "never.pdf"}}));
}

TEST_F(VecbasePdfCommands, FewerRemoteVectorsAndTheFallbackModelLabel) {
    testkit::FakeHttpServer remote;
    remote.on("POST", "/api/v1/embeddings", [](const testkit::RecordedRequest& request) {
        const auto body = *core::parse_json(request.body);
        // Any model but the fallback gets a 500. The requested x/bad therefore fails first, and
        // the command has to ask again with openai/text-embedding-3-small to get vectors.
        if (body.at("model") != "openai/text-embedding-3-small") return testkit::json_reply(500, {{"error", "down"}});
        core::Json data = core::Json::array();
        // The length 384 matches the dimension of the store; a vector of another length would be
        // refused when the rows are built.
        data.push_back({{"index", 0}, {"embedding", std::vector<float>(384, 0.05f)}});  // one vector for two texts
        return testkit::json_reply(200, {{"data", data}});
    });
    testkit::ScopedEnv url("DOZEZAVIV_OPENROUTER_EMBEDDINGS_URL", remote.base_url());
    // 421 words is the smallest count that gives two chunks, so one returned vector leaves exactly
    // one chunk without a row.
    const fs::path file = pdf("two.pdf", 421);
    auto result = app.invoke("embed_pdf", {{"pdfPath", file.string()}, {"apiKey", "sk-test"}, {"embeddingModel", "openrouter:x/bad"}});
    ASSERT_TRUE(result) << result.error();
    // The command tells the two counts apart: one vector was stored, out of two chunks cut from
    // the text. The status below counts stored rows, so its total_chunks is 1, not 2.
    EXPECT_EQ(result->at("chunks_embedded"), 1);
    EXPECT_EQ(result->at("total_chunks"), 2);
    auto status = app.invoke("get_pdf_embedding_status", {{"pdfPath", file.string()}});
    // The label names the model that made the vectors, not the one asked for. A status showing
    // x/bad would describe vectors that model never produced.
    EXPECT_EQ(status->at("statuses")[0].at("embedding_model"), "openrouter:openai/text-embedding-3-small");
    EXPECT_EQ(status->at("statuses")[0].at("total_chunks"), 1);
}

TEST_F(VecbasePdfCommands, ABlankOrMissingPdfFailsWithItsText) {
    const fs::path blank = app.temp().path() / "blank.pdf";
    // One page has no lines at all and the other holds only spaces. Neither gives a word, so the
    // command stops after extracting and reports a failed stage instead of going on to chunking.
    testpdf::write_pdf(blank, {{}, {"   "}});
    auto failed = app.invoke("embed_pdf", {{"pdfPath", blank.string()}, {"apiKey", ""}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "PDF contains no extractable text");
    std::vector<std::string> stages;
    for (const auto& e : events()) stages.push_back(e.at("stage"));
    EXPECT_EQ(stages, (std::vector<std::string>{"extracting", "failed"}));

    // A bare name that does not exist in the working directory is resolved into the documents
    // folder first, so the error shows the full path that was tried.
    auto missing = app.invoke("embed_pdf", {{"pdfPath", "nope.pdf"}, {"apiKey", ""}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "PDF file not found: " + (app.data_dir() / "user/images/documents/nope.pdf").string());
    // Neither failure may leave rows behind, or the PDF would be listed as embedded.
    EXPECT_TRUE(app.invoke("get_pdf_embedding_status", core::Json::object())->at("statuses").empty());
}

// Stores hand-made rows beside the commands, so that the distance of each row from the query is
// chosen by the test and only the search itself runs through the app.
class VecbasePdfSearch : public VecbasePdfCommands {
protected:
    void add(const std::string& path, std::int32_t index, handlers::embedding::Vector vector, std::string text = "t") {
        PdfChunkRow row;
        row.id = path + std::to_string(index);
        row.pdf_path = path;
        row.pdf_name = fs::path(path).filename().string();
        row.chunk_text = std::move(text);
        row.chunk_index = index;
        row.embedding_model = "m";
        row.vector = std::move(vector);
        // No filter means nothing is deleted first, so repeated calls add rows. The assertion ends
        // only this helper on failure; the calling test goes on.
        ASSERT_TRUE(store().replace_pdf_rows(std::nullopt, {row}, 96, {"", "", ""}));
    }
    // Works on a copy. Raising one component by a given amount puts the vector that far from the
    // original, so 0.1 ranks ahead of 0.2 and 0.2 ahead of 0.3.
    handlers::embedding::Vector moved(handlers::embedding::Vector v, float by) {
        v[0] += by;
        return v;
    }
    // The query is fixed to the text whose embedding the tests store, so an unmoved vector is the
    // best match. After a failure the answer is an empty object, and reading a key from it throws.
    core::Json search(core::Json args) {
        args["query"] = "question";
        args["apiKey"] = "";
        auto answer = app.invoke("search_pdf_embeddings", args);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : core::Json{};
    }
};

TEST_F(VecbasePdfSearch, LimitsGiveAtMostTheirCount) {
    const auto q = embed("question");
    // The rows lie in twelve different PDFs, because neighbouring chunks of a single one would be
    // skipped and the counts would no longer show the limit alone.
    for (int i = 0; i < 12; ++i) add("/docs/f" + std::to_string(i) + ".pdf", 0, q);
    // Limits below 1 are raised to 1, a huge limit gives the 12 rows there are, and a missing
    // limit means 5. The null entry stands for leaving the key out.
    const std::vector<std::pair<core::Json, std::size_t>> cases{
        {0, 1}, {-3, 1}, {2, 2}, {4, 4}, {std::numeric_limits<std::int32_t>::max(), 12}, {nullptr, 5}};
    for (const auto& [limit, count] : cases) {
        core::Json args = core::Json::object();
        if (!limit.is_null()) args["limit"] = limit;
        EXPECT_EQ(search(args).at("retrieved_count"), count) << limit;
    }
}

// Ranked by distance, chunk 4 of p.pdf comes first, so chunk 5, one index away, is dropped. Chunk
// 7 is three away and stays. Chunk 4 of q.pdf stays too, since nearness of indexes counts only
// within one PDF.
TEST_F(VecbasePdfSearch, NeighbouringChunksOfOnePdfAreSkipped) {
    const auto q = embed("question");
    add("/docs/p.pdf", 4, q);
    add("/docs/p.pdf", 5, moved(q, 0.1f));
    add("/docs/p.pdf", 7, moved(q, 0.2f));
    add("/docs/q.pdf", 4, moved(q, 0.3f));
    std::vector<std::pair<std::string, int>> got;
    const auto answer = search({{"limit", 10}});
    for (const auto& r : answer.at("results")) got.emplace_back(r.at("pdf_name"), r.at("chunk_index"));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"p.pdf", 4}, {"p.pdf", 7}, {"q.pdf", 4}})) << answer.dump();
}

TEST_F(VecbasePdfSearch, LongTextsAreCutByCharactersAndNanIsNull) {
    const auto q = embed("question");
    std::string long_text;
    // Each character takes two bytes. The text has 2000 characters in 4000 bytes, and the cut to
    // 1400 characters must leave 2800 bytes without splitting one in half.
    for (int i = 0; i < 2000; ++i) long_text += "\xc3\xa9";
    add("/docs/a.pdf", 0, q, long_text);
    auto broken = q;
    // One NaN component makes the whole distance NaN. The row is still returned, after those with
    // a real score, and its similarity is null because JSON has no NaN.
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    add("/docs/b.pdf", 0, broken, std::string(1400, 'x'));
    const auto results = search({{"limit", 5}}).at("results");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("chunk_text"), cut_to_chars(long_text, 1400));
    EXPECT_EQ(results[1].at("chunk_text").get<std::string>().size(), 1400u);
    EXPECT_TRUE(results[1].at("similarity").is_null());
}

TEST_F(VecbasePdfSearch, APathWithNoRowsFallsBackToItsFileName) {
    const auto q = embed("question");
    add("/elsewhere/book.pdf", 2, q);
    add("/elsewhere/other.pdf", 3, q);
    // The bare name resolves to a path in the documents folder that has no rows, so the search
    // goes by file name and finds the copy stored under /elsewhere. A name that matches nothing
    // gives no results, not those of other PDFs.
    const auto results = search({{"pdfPath", "book.pdf"}}).at("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("pdf_path"), "/elsewhere/book.pdf");
    EXPECT_EQ(search({{"pdfPath", "missing.pdf"}}).at("retrieved_count"), 0);
}

}  // namespace
