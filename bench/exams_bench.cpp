// The exams commands over large stores: get_exam_notifications over 10,000 rows through the
// dispatcher beside the same SELECT and JSON in the store layer, and export_exam_results of 5,000
// submissions (offline) beside the sqlite3 program writing the same SELECT as CSV.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "core/json.h"
#include "core/process.h"
#include "db/rows_exams.h"
#include "db/store.h"
#include "handlers/exams/exam_sync.h"
#include "main/headless_app.h"
#include "secure_store/account_key.h"

namespace {

// These three constants are pasted into the SQL below between single quotes, so none of them may
// contain one. The benchmarks query with the same values, which is how they match the rows that
// fill writes.
constexpr const char* kKey = "bench-account-key";
constexpr const char* kUser = "u@school.test";
constexpr const char* kExam = "bench-exam";

// Ten thousand notices of one user and 5,000 submissions of one exam, written in one batch.
void fill(app::HeadlessApp& made) {
    // Static because HOME goes on pointing into this folder after fill returns. Code that finds
    // its folders through HOME then lands here, with a Downloads folder ready, and not in the real
    // home.
    static bench::TempFolder home;
    std::filesystem::create_directories(home.path() / "Downloads");
    setenv("HOME", home.path().c_str(), 1);
    const platform::AppHandle handle = made.shell().app();
    (void)secure_store::record_account_key(handle, kKey);
    // The resolver answers false whatever it is asked, which keeps the export offline.
    handlers::exams::exam_sync_state(handle)->set_resolver([](const std::string&) { return false; });
    (void)db::with_connection([](db::Connection& conn) {
        // A single transaction spares a commit for each statement. The recursive n counts from 1
        // up to its limit, and i drives the columns: notices spread over 50 exam ids, 200 each,
        // and scores run from 0 to 100. Timestamps are i minutes after the start, so none repeat:
        // notice 10,000 falls on 2026-01-07 at 22:40. The feedback holds a comma and double
        // quotes, so a CSV writer has to quote and escape every such field.
        return conn.execute_batch(
            std::string("BEGIN;"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                        "INSERT INTO exam_notifications (id, notification_type, exam_id, exam_title, submission_id, "
                        "license_key, user_email, timestamp) SELECT 'n' || i, 'new_submission', 'e' || (i % 50), "
                        "'Exam ' || (i % 50), 's' || i, '") +
            kKey + "', '" + kUser +
            "', datetime('2026-01-01', '+' || i || ' minutes') FROM n;"
            "INSERT INTO local_exams (id, title, created_by, license_key, max_score) VALUES ('" +
            kExam + "', 'Bench exam', 'f@school.test', '" + kKey +
            "', 100);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO local_exam_submissions (id, exam_id, student_email, student_name, score, feedback, status, "
            "is_late, graded_at, graded_by, created_at) SELECT 'sub' || i, '" +
            kExam +
            "', 'student' || i || '@school.test', 'Student ' || i, i % 101, 'Feedback, \"quoted\" ' || i, "
            "'graded', i % 2, '2026-02-01 10:00:00', 'f@school.test', datetime('2026-01-01', '+' || i || ' minutes') "
            "FROM n;"
            "COMMIT;");
    });
}

// Benchmarks in this namespace get the app through this wrapper, so fill goes along with the
// request whichever of them runs first.
app::HeadlessApp& headless_app() { return bench::headless_app(fill); }

void BM_GetExamNotifications10k(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    for (auto _ : state) {
        core::Result<core::Json> rows = application.invoke("get_exam_notifications", {{"licenseKey", kKey}, {"userEmail", kUser}});
        // All 10,000 notices carry this key and address, so any other count means that the store
        // was not filled or the query changed, and the timing would not be comparable.
        if (!rows || rows->size() != 10000) {
            state.SkipWithError(rows ? "wrong row count" : rows.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_GetExamNotifications10k)->UseRealTime();

void BM_NotificationsSelectAndJsonInStore(benchmark::State& state) {
    // Called for its effect alone: the store must be open and filled before with_connection reads
    // from it.
    headless_app();
    for (auto _ : state) {
        // The return type is spelled out because the two returns, a failure and a string, have
        // different types that both convert to it.
        auto text = db::with_connection([](db::Connection& conn) -> core::Result<std::string> {
            auto rows = db::load_exam_notifications(conn, kKey, kUser);
            if (!rows) return core::fail(rows.error());
            return core::Json(*rows).dump();
        });
        if (!text) {
            state.SkipWithError(text.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_NotificationsSelectAndJsonInStore)->UseRealTime();

void BM_ExportExamResults5000(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    for (auto _ : state) {
        core::Result<core::Json> reply = application.invoke("export_exam_results", {{"examId", kExam}, {"format", "detailed"}});
        // Every one of the 5,000 seeded submissions belongs to this exam, so a smaller count would
        // mean a partial export.
        if (!reply || (*reply)["submissions_count"] != 5000) {
            state.SkipWithError(reply ? "wrong count" : reply.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_ExportExamResults5000)->UseRealTime();

void BM_Sqlite3CliCsv5000(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    const std::string store = db::store_file(application.data_dir()).string();
    bench::TempFolder out;
    const std::string csv = (out.path() / "results.csv").string();
    // The -cmd option runs .output before the query, so the rows go to the file and not through
    // the pipe to this process. All seeded rows are graded, so the voided filter drops none and
    // all 5,000 are written.
    const core::ProcessSpec spec{
        .argv = {"sqlite3", "-csv", "-header", "-cmd", ".output " + csv, store,
                 std::string("SELECT student_email, student_name, student_email, score, feedback, status, graded_by, "
                             "graded_at, created_at FROM local_exam_submissions WHERE exam_id = '") +
                     kExam + "' AND status != 'voided' ORDER BY created_at DESC"}};
    for (auto _ : state) {
        // Each round starts a new sqlite3 process, so its start and its opening of the store are
        // part of the measured time.
        auto ran = core::run_process(spec, std::chrono::seconds(60));
        if (!ran || ran->exit_code != 0) {
            state.SkipWithError(ran ? ran->err.c_str() : ran.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_Sqlite3CliCsv5000)->UseRealTime();

}  // namespace

DZ_BENCH_ANCHOR(BM_GetExamNotifications10k, BM_NotificationsSelectAndJsonInStore);
DZ_BENCH_ANCHOR(BM_ExportExamResults5000, BM_Sqlite3CliCsv5000);
