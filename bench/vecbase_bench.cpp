// The vector store's exact top 10 over 100,000 seeded unit vectors of 384 floats, with no filter
// and with a filter on pdf_path that keeps 1 % of the rows, beside a plain C++ brute-force scan of
// the same vectors held in one array (the anchor): the ratio is what the store's copy, its filter
// and reading the hits' texts add to the arithmetic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "handlers/vecbase/vector_store.h"

namespace {

using namespace handlers::vecbase;

constexpr std::size_t kRows = 100000;
constexpr std::size_t kPaths = 100;  // row i belongs to PDF i % 100, so one path holds 1 %

struct Data {
    bench::TempFolder folder;
    // Row-major: row r starts at r * kDimension. At 384 floats a row this is about 154 MB.
    std::vector<float> vectors;  // kRows x kDimension
    std::vector<std::string> paths;
    Vector query;
    // Declared after `folder`, so it is destroyed first and the store is gone before its folder
    // object.
    std::optional<Store> store;

    // Fills the array and the store from one seeded sequence, so both sides search the same
    // vectors in the same row order.
    Data() {
        std::mt19937 random(20261218);
        std::normal_distribution<float> normal;
        // Normal components scaled to length 1 give evenly spread directions. `norm` holds the sum
        // of squares: components 3 and 4 give 25, and dividing by 5 leaves 0.6 and 0.8.
        const auto unit = [&] {
            Vector v(kDimension);
            float norm = 0;
            for (auto& x : v) {
                x = normal(random);
                norm += x * x;
            }
            for (auto& x : v) x /= std::sqrt(norm);
            return v;
        };
        vectors.reserve(kRows * kDimension);
        std::vector<PdfChunkRow> rows;
        rows.reserve(kRows);
        for (std::size_t i = 0; i < kRows; ++i) {
            Vector v = unit();
            // Has to come before `v` is moved into the row; likewise the path is copied before the
            // row is moved.
            vectors.insert(vectors.end(), v.begin(), v.end());
            PdfChunkRow row;
            row.id = std::to_string(i);
            row.pdf_path = "/docs/book" + std::to_string(i % kPaths) + ".pdf";
            row.pdf_name = "book" + std::to_string(i % kPaths) + ".pdf";
            row.chunk_text = "chunk " + std::to_string(i);
            // The row's position within its PDF: row 257 is chunk 2 of book57, and each book has
            // chunks 0 to 999.
            row.chunk_index = static_cast<std::int32_t>(i / kPaths);
            row.embedding_model = "bench";
            row.vector = std::move(v);
            paths.push_back(row.pdf_path);
            rows.push_back(std::move(row));
        }
        query = unit();
        store.emplace(std::move(*connect_vector_store(folder.path())));
        (void)store->open_table(Table::pdf_embeddings);
        (void)store->replace_pdf_rows(std::nullopt, rows, 5000, {"", "", ""});
        (void)store->search_pdf(query, 10, std::nullopt);  // loads the copy
    }
};

Data& data() {
    static Data d;
    return d;
}

// Ranks by squared distance, since leaving out the root does not change the order. A null `path`
// means no filter; a path that matches no row gives an empty result.
std::vector<std::size_t> brute_force_top10(const Data& d, const std::string* path) {
    std::vector<std::pair<float, std::size_t>> scored;
    for (std::size_t row = 0; row < kRows; ++row) {
        // Skips the row before any arithmetic, so the filtered scan computes 1,000 distances
        // instead of 100,000.
        if (path != nullptr && d.paths[row] != *path) continue;
        const float* v = d.vectors.data() + row * kDimension;
        float sum = 0.0f;
        for (std::size_t i = 0; i < kDimension; ++i) {
            const float diff = v[i] - d.query[i];
            sum += diff * diff;
        }
        scored.emplace_back(sum, row);
    }
    const std::size_t k = std::min<std::size_t>(10, scored.size());
    // Orders only the first k entries, nearest first; pairs with equal distances fall back to the
    // lower row.
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < k; ++i) out.push_back(scored[i].second);
    return out;
}

void BM_VecbaseTop10(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(d.store->search_pdf(d.query, 10, std::nullopt));
}

void BM_VecbaseTop10OnePercentFilter(benchmark::State& state) {
    Data& d = data();
    // Matches rows 7, 107, up to 99907. The filter is built outside the loop, so only its use is
    // timed.
    const Filter filter = Filter::equal("pdf_path", "/docs/book7.pdf");
    for (auto _ : state) benchmark::DoNotOptimize(d.store->search_pdf(d.query, 10, filter));
}

void BM_BruteForceTop10(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(brute_force_top10(d, nullptr));
}

void BM_BruteForceTop10OnePercentFilter(benchmark::State& state) {
    Data& d = data();
    // Must name the same PDF as the store's filter above, or the two timings would cover different
    // rows.
    const std::string path = "/docs/book7.pdf";
    for (auto _ : state) benchmark::DoNotOptimize(brute_force_top10(d, &path));
}

}  // namespace

BENCHMARK(BM_VecbaseTop10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceTop10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VecbaseTop10OnePercentFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceTop10OnePercentFilter)->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_VecbaseTop10, BM_BruteForceTop10);
DZ_BENCH_ANCHOR(BM_VecbaseTop10OnePercentFilter, BM_BruteForceTop10OnePercentFilter);
