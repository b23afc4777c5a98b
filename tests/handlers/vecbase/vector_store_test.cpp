// The vector store on a real SQLite file in a temp folder: filters, exact search order, replacing
// writes in one transaction (a trigger makes a write fail), and the process copy following writes
// made through another connection.
#include "handlers/vecbase/vector_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/sqlite.h"
#include "handlers/vecbase/siphash.h"
#include "handlers/vecbase/text_rules.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::vecbase;

// Two different unit axes are at squared distance 2 from each other, which makes expected scores
// easy to work out. The index is not checked and must be below kDimension.
Vector axis(std::size_t i, float length = 1.0f) {
    Vector v(kDimension, 0.0f);
    v[i] = length;
    return v;
}

// The id joins path and index, so it is unique as long as a test does not repeat a pair. Passing
// no vector makes a row without an embedding.
PdfChunkRow chunk(const std::string& path, std::int32_t index, std::optional<Vector> vector) {
    PdfChunkRow row;
    row.id = path + "#" + std::to_string(index);
    row.pdf_path = path;
    row.pdf_name = fs::path(path).filename().string();
    row.chunk_text = "text " + std::to_string(index);
    row.chunk_index = index;
    row.embedding_model = "m";
    row.vector = std::move(vector);
    return row;
}

// Prefixes for errors in deleting old rows, building the new ones and inserting them, in that
// order. The prefix of an error tells a test which step failed.
const WriteTexts kTexts{"remove: ", "build: ", "insert: "};

class VecbaseStore : public ::testing::Test {
protected:
    // Each call gives a separate store on the same file, which lets a test hold two at once. Both
    // tables are opened here, so tests can search or write either one directly.
    Store open() {
        auto store = connect_vector_store(temp.path());
        EXPECT_TRUE(store) << store.error();
        EXPECT_TRUE(store->open_table(Table::pdf_embeddings));
        EXPECT_TRUE(store->open_table(Table::chat_memory));
        return std::move(*store);
    }
    // Keeps the order of the hits, so comparing the result checks the ranking as well as the rows
    // found.
    std::vector<std::int32_t> indexes(const std::vector<PdfChunkHit>& hits) {
        std::vector<std::int32_t> out;
        for (const auto& hit : hits) out.push_back(hit.chunk_index);
        return out;
    }
    testkit::TempDir temp;
};

TEST(VecbaseSiphash, PublishedSipHash24VectorsAndTheSipHash13Oracle) {
    std::string message;
    // The message is the bytes 0 to 14 and the shorter inputs are its prefixes. Fifteen bytes make
    // one full 8-byte word and a tail of seven, the longest tail there can be.
    for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
    // The key is the bytes 0 to 15 read as two little-endian words. The last two arguments are the
    // compression and finalization rounds, so 2 and 4 select SipHash-2-4.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash(message.substr(0, 1), k0, k1, 2, 4), 0x74f839c593dc67fdULL);
    EXPECT_EQ(siphash(message.substr(0, 3), k0, k1, 2, 4), 0x85676696d7fb7e2dULL);
    EXPECT_EQ(siphash(message, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
    // Python 3.11 under PYTHONHASHSEED=0: hash(bytes) is SipHash-1-3 with a zero key.
    EXPECT_EQ(hex16(siphash13("abc")), "c03bc3a0042630f2");
    // Seventeen bytes give two full words and a tail of one byte, so the loop over words runs more
    // than once.
    EXPECT_EQ(hex16(siphash13("0123456789abcdefg")), "3323a4f8b8d9776b");
    // Small values are padded with zeros to 16 digits, which keeps the text at a fixed length.
    EXPECT_EQ(hex16(5), "0000000000000005");
}

TEST(VecbaseText, FiltersAreWrittenWithQuotedLiterals) {
    // A single quote inside a value is doubled, as SQL needs; without this the quote in o'b.pdf
    // would end the literal early.
    EXPECT_EQ(quote_filter_literal("it's 'x'"), "it''s ''x''");
    EXPECT_EQ(filter_text(Filter::equal("pdf_path", "/a/o'b.pdf")), "pdf_path = '/a/o''b.pdf'");
    EXPECT_EQ(filter_text(Filter::one_of("id", {"a", "b'c"})), "id IN ('a','b''c')");
    EXPECT_EQ(filter_text(Filter::always()), "true");
    EXPECT_EQ(filter_text(Filter::all_of({Filter::equal("app", "x"), Filter::not_equal("chat_id", "c")})),
              "app = 'x' AND chat_id != 'c'");
}

TEST(VecbaseText, CutsCharactersAndTrimsUnicodeWhiteSpace) {
    const std::string two_byte(2000, 'x');
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += "\xc3\xa9";  // é
    // The text has 1000 characters but 2000 bytes. A limit of 1500 leaves it whole, where a count
    // in bytes would have cut it.
    EXPECT_EQ(cut_to_chars(accents, 1500), accents);
    EXPECT_EQ(cut_to_chars(accents, 3), "\xc3\xa9\xc3\xa9\xc3\xa9");
    // The ideographic space in front and the no-break space at the end are both longer than one
    // byte and are trimmed like ASCII blanks. The space between the words stays.
    EXPECT_EQ(trim_white("\xe3\x80\x80 a b\xc2\xa0\n"), "a b");
    // An em space separates words too, and a run of white space counts as one break, so no empty
    // words appear.
    EXPECT_EQ(split_words("a\xe2\x80\x83 b\n\nc").size(), 3u);
}

// An empty table is a normal state: searches succeed with no hits and a delete that matches
// nothing succeeds. Opening alone already creates the database file.
TEST_F(VecbaseStore, ANeverWrittenStoreAnswersNothingAndDeletesNothing) {
    Store store = open();
    auto hits = store.search_pdf(axis(0), 5, Filter::equal("pdf_path", "/x.pdf"));
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    EXPECT_TRUE(store.delete_rows(Table::pdf_embeddings, Filter::equal("pdf_path", "/x.pdf")));
    auto chats = store.search_chat(axis(0), 5, std::nullopt);
    ASSERT_TRUE(chats);
    EXPECT_TRUE(chats->empty());
    EXPECT_TRUE(fs::exists(temp.path() / "db" / "vecbase" / "vecbase.sqlite"));
}

TEST_F(VecbaseStore, AQueryOfAnotherLengthIsRefused) {
    Store store = open();
    // One component short of the 384 the store works with. The query is refused even though there
    // are no rows to compare, and the stage marks the query itself as the cause.
    auto hits = store.search_pdf(Vector(383, 0.0f), 5, std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().stage, SearchFailure::Stage::query);
}

TEST_F(VecbaseStore, AQuotedPathMatchesOnlyItsOwnRows) {
    Store store = open();
    // The paths differ only in having one quote, two quotes or none. A literal escaped wrongly
    // could match the row with the doubled quote or break the statement.
    ASSERT_TRUE(store.replace_pdf_rows(std::nullopt,
                                       {chunk("/d/o'brien.pdf", 0, axis(0)), chunk("/d/o''brien.pdf", 1, axis(0)),
                                        chunk("/d/obrien.pdf", 2, axis(0))},
                                       96, kTexts));
    auto hits = store.search_pdf(axis(0), 10, Filter::equal("pdf_path", "/d/o'brien.pdf"));
    ASSERT_TRUE(hits);
    EXPECT_EQ(indexes(*hits), std::vector<std::int32_t>{0});
    ASSERT_TRUE(store.delete_rows(Table::pdf_embeddings, Filter::equal("pdf_path", "/d/o'brien.pdf")));
    hits = store.search_pdf(axis(0), 10, std::nullopt);
    // Both remaining rows have the same vector, so their order here is the order they were stored
    // in.
    EXPECT_EQ(indexes(*hits), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(VecbaseStore, NearestFirstWithTiesAndNanInStoreOrder) {
    Store store = open();
    Vector nan = axis(0);
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(store.replace_pdf_rows(std::nullopt,
                                       {chunk("/a.pdf", 0, nan), chunk("/a.pdf", 1, axis(1)), chunk("/a.pdf", 2, axis(0)),
                                        chunk("/a.pdf", 3, std::nullopt), chunk("/a.pdf", 4, axis(2)),
                                        chunk("/a.pdf", 5, axis(0, 0.5f))},
                                       96, kTexts));
    auto hits = store.search_pdf(axis(0), 10, std::nullopt);
    ASSERT_TRUE(hits);
    // The score is 1 minus the squared distance. Row 2 is exact and gets 1, row 5 is 0.5 away and
    // gets 0.75, rows 1 and 4 are at squared distance 2 and get -1. Row 0 with its NaN and row 3
    // without a vector come last. Equals keep store order.
    EXPECT_EQ(indexes(*hits), (std::vector<std::int32_t>{2, 5, 1, 4, 0, 3}));
    EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
    EXPECT_FLOAT_EQ((*hits)[1].score, 0.75f);
    EXPECT_FLOAT_EQ((*hits)[2].score, -1.0f);
    EXPECT_TRUE(std::isnan((*hits)[4].score));
    auto three = store.search_pdf(axis(0), 3, std::nullopt);
    // The cut falls between two tied rows. Row 1 was stored before row 4, so it must be the one
    // kept.
    EXPECT_EQ(indexes(*three), (std::vector<std::int32_t>{2, 5, 1}));
    // The largest limit must act as no limit; using it as a size to reserve, or adding to it,
    // would fail or overflow.
    auto huge = store.search_pdf(axis(0), std::numeric_limits<std::uint64_t>::max(), std::nullopt);
    EXPECT_EQ(huge->size(), 6u);
}

TEST_F(VecbaseStore, RowsAreWrittenInGroupsInOneTransaction) {
    Store store = open();
    std::vector<PdfChunkRow> old_rows{chunk("/b.pdf", 0, axis(0))};
    ASSERT_TRUE(store.replace_pdf_rows(std::nullopt, old_rows, 96, kTexts));
    std::vector<PdfChunkRow> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(chunk("/b.pdf", i, axis(static_cast<std::size_t>(i % 384))));
    {
        // A write failing in the second group undoes the delete and the first group.
        auto raw = db::Connection::open(store.file());
        // With groups of 96, index 150 lies in the second group, which spans 96 to 191. The first
        // group has been inserted by then.
        ASSERT_TRUE(raw->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON pdf_embeddings_v2 WHEN NEW.chunk_index = "
                                       "150 BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"));
    }
    auto failed = store.replace_pdf_rows_in_groups(Filter::equal("pdf_path", "/b.pdf"), rows, 96, kTexts);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "insert: refused by trigger");
    auto still = store.search_pdf(axis(0), 10, Filter::equal("pdf_path", "/b.pdf"));
    // Just the old row may be left. Rows kept from the first group would show up within the limit
    // of 10, and a kept delete would leave nothing of the old state.
    EXPECT_EQ(indexes(*still), std::vector<std::int32_t>{0});
    {
        auto raw = db::Connection::open(store.file());
        ASSERT_TRUE(raw->execute_batch("DROP TRIGGER refuse;"));
    }
    auto groups = store.replace_pdf_rows_in_groups(Filter::equal("pdf_path", "/b.pdf"), rows, 96, kTexts);
    ASSERT_TRUE(groups) << groups.error();
    // 200 rows split into 96, 96 and a last group of 8. The returned sizes let a caller follow the
    // groups written.
    EXPECT_EQ(*groups, (std::vector<std::size_t>{96, 96, 8}));
    auto all = store.search_pdf(axis(0), 1000, Filter::equal("pdf_path", "/b.pdf"));
    // The old row with index 0 must be gone, otherwise the count would be 201.
    EXPECT_EQ(all->size(), 200u);
    EXPECT_EQ(all->front().chunk_index, 0);

    // A vector of the wrong length is caught while the rows are being built, so the error carries
    // that prefix and not the one for inserting.
    auto refused = store.replace_pdf_rows(std::nullopt, {chunk("/c.pdf", 0, Vector(383, 0.0f))}, 96, kTexts);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("build: ")) << refused.error();
}

TEST_F(VecbaseStore, TheCopyFollowsWritesOfAnotherConnection) {
    // Both stores are opened before any write, so each has to notice the other's changes without
    // being opened again.
    Store first = open();
    Store second = open();
    ASSERT_TRUE(first.replace_pdf_rows(std::nullopt, {chunk("/a.pdf", 0, axis(0))}, 96, kTexts));
    EXPECT_EQ(second.search_pdf(axis(0), 5, std::nullopt)->size(), 1u);
    ASSERT_TRUE(second.delete_rows(Table::pdf_embeddings, Filter::equal("pdf_path", "/a.pdf")));
    EXPECT_TRUE(first.search_pdf(axis(0), 5, std::nullopt)->empty());
    // A writer outside this process bumps the generation; the copy is loaded again.
    {
        auto raw = db::Connection::open(first.file());
        // The blob of 1536 bytes is 384 floats of four bytes, all zero. The generation is raised
        // in the same batch, as it is the sign by which the store sees that its copy is old.
        ASSERT_TRUE(raw->execute_batch(
            "INSERT INTO pdf_embeddings_v2 VALUES ('x', '/z.pdf', 'z.pdf', 't', 7, NULL, 'm', zeroblob(1536));"
            "UPDATE vecbase_state SET generation = generation + 1 WHERE name = 'pdf_embeddings_v2';"));
    }
    auto hits = first.search_pdf(axis(0), 5, std::nullopt);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().chunk_index, 7);
    // A zero vector is at squared distance 1 from a unit axis, so its score is 1 - 1 = 0.
    EXPECT_FLOAT_EQ(hits->front().score, 0.0f);
}

TEST_F(VecbaseStore, ChatFiltersKeepTheirRowsBeforeTheNearestAreChosen) {
    Store store = open();
    auto turn = [](std::string id, std::string chat, std::string app, Vector v) {
        ChatMemoryRow row;
        row.id = std::move(id);
        row.chat_id = std::move(chat);
        row.app = std::move(app);
        row.role = "user";
        row.text = "t";
        row.vector = std::move(v);
        return row;
    };
    // The rows with id 1 are there twice on purpose: the store accepts equal ids, so replacing by
    // id has to remove each of them.
    ASSERT_TRUE(store.replace_chat_rows(std::nullopt,
                                        {turn("1", "c1", "notes", axis(0)), turn("2", "c2", "notes", axis(1)),
                                         turn("3", "c3", "it's", axis(2)), turn("1", "c1", "notes", axis(0))},
                                        kTexts));
    // The nearest row by far has id 1, but it belongs to c1. Taking the single nearest before
    // filtering would leave no hit at all, so the answer of row 2 shows that the filter comes
    // first.
    auto hits = store.search_chat(axis(0), 1,
                                  Filter::all_of({Filter::equal("app", "notes"), Filter::not_equal("chat_id", "c1")}));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().id, "2");
    EXPECT_EQ(store.search_chat(axis(0), 9, Filter::equal("app", "it's"))->front().id, "3");
    EXPECT_EQ(store.search_chat(axis(0), 9, Filter::one_of("id", {"1"}))->size(), 2u);
    // The filter removes both rows with id 1 before the new one is added, so the count goes from
    // two to one.
    ASSERT_TRUE(store.replace_chat_rows(Filter::one_of("id", {"1"}), {turn("1", "c1", "notes", axis(3))}, kTexts));
    EXPECT_EQ(store.search_chat(axis(0), 9, Filter::one_of("id", {"1"}))->size(), 1u);
}

}  // namespace
