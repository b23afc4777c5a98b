// Answer-sheet pages and bundles through the headless app: `ase_add_bundle_page_base64` of a
// 4000 x 3000 JPEG photo (base64 decode, the format and size checks, decode, resize to 2200 and
// JPEG encode in the codecs module, the file and its row) beside decoding, resizing and encoding
// the same photo with libvips alone; and `ase_list_bundles` of 1,000 three-page sheets beside the
// store layer's two reads (the sheets, then their pages in one query) without the reply.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "bench_app.h"
#include "bench_main.h"
#include "core/base64.h"
#include "core/json.h"
#include "db/rows_ase_sheets.h"
#include "db/store.h"
#include "main/headless_app.h"

namespace {

// The first assessment is only read and the second only takes added pages, so the page benchmark
// cannot upset the counts that the listing benchmarks check. kSheet is the one sheet of the
// second.
constexpr const char* kListed = "5d0c1a9e-7b64-4f2e-8a31-6c2d9e8f1a01";
constexpr const char* kPaged = "5d0c1a9e-7b64-4f2e-8a31-6c2d9e8f1a02";
constexpr const char* kSheet = "0b7f6a52-3c1e-4d2a-9f61-2a4b8c9d0e11";

// A photo-like 4000 x 3000 JPEG: a gradient under noise.
const std::string& photo_jpeg() {
    // Made on the first call and kept, so both photo benchmarks work on the same bytes and the
    // cost of drawing it is paid once. When libvips cannot start, the string stays empty.
    static const std::string jpeg = [] {
        std::string out;
        if (VIPS_INIT("dozezaviv-bench") != 0) return out;
        VipsImage* noise = nullptr;
        VipsImage* xyz = nullptr;
        VipsImage* sum = nullptr;
        VipsImage* rgb = nullptr;
        VipsImage* bytes = nullptr;
        VipsImage* tagged = nullptr;
        vips_gaussnoise(&noise, 4000, 3000, "sigma", 20.0, "mean", 0.0, nullptr);
        // Each pixel holds its own coordinates, x in the first band and y in the second. Adding
        // the one-band noise then disturbs both bands by the same amount.
        vips_xyz(&xyz, 4000, 3000, nullptr);
        vips_add(xyz, noise, &sum, nullptr);
        // A constant third band brings the two up to the three an RGB picture needs.
        vips_bandjoin_const1(sum, &rgb, 128.0, nullptr);
        // Values outside 0 to 255 are clipped, not shifted down: column 200 with a noise of 10
        // gives 210, column 1000 gives 255.
        vips_cast(rgb, &bytes, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr);
        vips_copy(bytes, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        void* data = nullptr;
        size_t length = 0;
        // libvips builds its pipeline lazily, so the pixels are computed during this write and the
        // images have to live until it is over. The buffer it answers belongs to the caller, hence
        // the copy and g_free.
        if (vips_image_write_to_buffer(tagged, ".jpg", &data, &length, "Q", 90, nullptr) == 0) {
            out.assign(static_cast<const char*>(data), length);
            g_free(data);
        }
        for (VipsImage* image : {noise, xyz, sum, rgb, bytes, tagged}) g_object_unref(image);
        return out;
    }();
    return jpeg;
}

// Two assessments of the signed-out account: one with 1,000 sheets of three pages each, written in
// one batch, and one with an empty sheet the page benchmark fills.
void fill(app::HeadlessApp&) {
    (void)db::with_connection([](db::Connection& conn) {
        // One transaction for all the rows, parents before children. Integer division spreads the
        // pages over the sheets: page row 4 gives (4 - 1) / 3 + 1 = 2 and (4 - 1) % 3 + 1 = 1, the
        // first page of sheet s2. The result is dropped here; the listing benchmarks notice
        // missing rows by their counts.
        return conn.execute_batch(
            std::string("BEGIN;"
                        "INSERT INTO ase_assessments (id, name, ai_provider, ai_model) VALUES ('") +
            kListed + "', 'Listed', 'ollama', 'm'), ('" + kPaged + "', 'Paged', 'ollama', 'm');"
            "INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method) VALUES ('" + kSheet + "', '" +
            kPaged + "', '', 'local_picker');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method, student_name, roll_no, "
            "created_at) SELECT 's' || i, '" + kListed + "', 'answer_sheet_eval/x/sheets/s' || i || '/p1.jpg', "
            "'local_picker', 'Student ' || i, i, datetime('2026-01-01', '+' || i || ' minutes') FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO ase_sheet_pages (id, answer_sheet_id, page_no, file_path) SELECT 'p' || i, "
            "'s' || ((i - 1) / 3 + 1), (i - 1) % 3 + 1, 'answer_sheet_eval/x/sheets/s' || ((i - 1) / 3 + 1) || '/p' || "
            "i || '.jpg' FROM n;"
            "COMMIT;");
    });
}

// `fill` takes effect on the first call only, so any of the benchmarks may come first or run alone
// under a filter.
app::HeadlessApp& headless_app() { return bench::headless_app(fill); }

void BM_AddBundlePageBase64Photo(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    // Built before the loop, so encoding the photo to base64 is not timed, only its decoding
    // inside the command.
    const core::Json args{{"sheetId", kSheet}, {"data", "data:image/jpeg;base64," + core::base64_encode(photo_jpeg())}};
    for (auto _ : state) {
        // Each round adds to the same sheet, so later rounds meet one that already holds the pages
        // of the earlier ones.
        core::Result<core::Json> page = application.invoke("ase_add_bundle_page_base64", args);
        if (!page) {
            state.SkipWithError(page.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_AddBundlePageBase64Photo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeResizeEncodeWithLibvips(benchmark::State& state) {
    // Besides giving the bytes, this call starts libvips, which the loop needs when this benchmark
    // runs alone.
    const std::string& jpeg = photo_jpeg();
    for (auto _ : state) {
        // The image refers to the buffer without copying it, which works because the photo is a
        // static that outlives the loop.
        VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
        VipsImage* resized = nullptr;
        // The factor is 0.55, so 4000 x 3000 becomes 2200 x 1650.
        const bool scaled = image != nullptr && vips_resize(image, &resized, 2200.0 / 4000.0, nullptr) == 0;
        void* data = nullptr;
        size_t length = 0;
        const bool done = scaled && vips_image_write_to_buffer(resized, ".jpg", &data, &length, "Q", 85, nullptr) == 0;
        // Everything is released before `done` is looked at, so the failing path frees as much as
        // the good one; g_free accepts the null left by a failed write.
        g_free(data);
        if (resized != nullptr) g_object_unref(resized);
        if (image != nullptr) g_object_unref(image);
        if (!done) {
            state.SkipWithError("libvips failed");
            break;
        }
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_DecodeResizeEncodeWithLibvips)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_AddBundlePageBase64Photo, BM_DecodeResizeEncodeWithLibvips);

void BM_ListBundles1000Sheets(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    for (auto _ : state) {
        core::Result<core::Json> bundles = application.invoke("ase_list_bundles", {{"assessmentId", kListed}});
        // The count keeps a half-filled store from passing as a fast listing. SkipWithError does
        // not leave the loop by itself, so the break is needed.
        if (!bundles || bundles->size() != 1000) {
            state.SkipWithError(bundles ? "wrong bundle count" : bundles.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(bundles);
    }
}
BENCHMARK(BM_ListBundles1000Sheets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SheetAndPageQueriesInStore(benchmark::State& state) {
    // Called for its effect alone: it makes the application and fills the store that the queries
    // below read directly.
    headless_app();
    for (auto _ : state) {
        auto count = db::with_connection([](db::Connection& conn) -> core::Result<std::size_t> {
            auto sheets = db::list_answer_sheets(conn, kListed);
            if (!sheets) return core::fail(sheets.error());
            std::vector<std::string> ids;
            ids.reserve(sheets->size());
            for (const db::AseAnswerSheet& sheet : *sheets) ids.push_back(sheet.id);
            auto pages = db::list_pages_of_sheets(conn, ids);
            if (!pages) return core::fail(pages.error());
            return pages->size();
        });
        // 1,000 sheets of three pages each.
        if (!count || *count != 3000) {
            state.SkipWithError(count ? "wrong page count" : count.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_SheetAndPageQueriesInStore)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_ListBundles1000Sheets, BM_SheetAndPageQueriesInStore);

}  // namespace
