// The exam page in a real WebKit page on a display (scripts/bench gives it Xvfb), for a student
// with 200 exams and 1,000 submissions on the fake exam backend: the page's list made ready (the
// exam list and the student's submissions fetched together, each exam's latest submission found,
// its status worked out and its row built; BM_ExamPageList200Exams1000Submissions). Anchor: the
// same page fetching the same JSON the same way, without rendering it
// (BM_FetchSameJsonWithoutRendering). The list cache is emptied before each round, so every round
// asks the backend.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_main.h"
#include "core/json.h"
#include "core/runtime.h"
#include "fakes/exam_backend_fake.h"
#include "handlers/api/service_settings.h"
#include "main/dispatcher.h"
#include "page_driver.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using bench::pump_until;
using bench::run_in_page;
using core::Json;

constexpr int kExams = 200;
// Submissions are dealt out by i % kExams, so each exam gets five: exam-0 has sub-0, sub-200,
// sub-400, sub-600 and sub-800. The page benchmarks check their results against these two
// constants.
constexpr int kSubmissions = 1000;

platform::GtkShellOptions options_for(const std::string& backend_url) {
    platform::GtkShellOptions options = bench::app_shell_options();
    options.backend_url = backend_url;
    return options;
}

Json seeded_records() {
    Json exams = Json::array();
    for (int i = 0; i < kExams; ++i) {
        // The month is 1 + i % 9, which stays between 1 and 9, so the fixed 0 before it always
        // makes two digits: exam 8 is due in month 09 and exam 9 in month 01 again.
        exams.push_back({{"id", "exam-" + std::to_string(i)}, {"title", "Exam " + std::to_string(i)}, {"status", "published"},
                         {"max_score", 10}, {"due_date", "2031-0" + std::to_string(1 + i % 9) + "-01T00:00:00Z"},
                         {"allow_late_submission", true}});
    }
    Json submissions = Json::array();
    for (int i = 0; i < kSubmissions; ++i) {
        // One submission's status need not match the next one's for the same exam: sub-0 is
        // graded, sub-200 is submitted (200 % 3 = 2) and sub-600 is graded again. All of them
        // carry the same submitted_at.
        submissions.push_back({{"id", "sub-" + std::to_string(i)}, {"exam_id", "exam-" + std::to_string(i % kExams)},
                               {"status", i % 3 == 0 ? "graded" : "submitted"}, {"score", 7},
                               {"submitted_at", "2026-01-02T10:00:00Z"}, {"feedback", "Well done"}});
    }
    return Json{{"exams", exams}, {"submissions", submissions},
                {"profile", {{"email", "s@school.test"}, {"user_type", "institution_student"}}}};
}

// The order of the members matters. The shell's options need the backend's address and both shell
// and dispatcher take the runtime, so those come first; destruction runs backwards, and the folder
// goes last. A failed start does not throw: it leaves its reason in error.
struct Page {
    bench::TempFolder folder;
    testkit::FakeExamBackend backend;
    core::Runtime runtime;
    platform::GtkShell shell{runtime, platform::PathOptions{folder.path() / "data", std::nullopt}, options_for(backend.base_url())};
    app::Dispatcher dispatcher{app::product_commands(), runtime};
    WebKitWebView* view = nullptr;
    std::string error;

    Page() {
        // The profile command asks the same backend.
        ::setenv(std::string(handlers::api::kBackendUrlVariable).c_str(), backend.base_url().c_str(), 1);
        backend.seed(seeded_records());
        // Set before the window opens, so that commands from the page's first load already reach
        // the dispatcher. The lambda holds this, so a Page must stay where it was built.
        shell.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher.dispatch(std::move(message), std::move(reply));
        });
        view = bench::open_main_window(shell, "exam/index.html", error);
        if (view == nullptr) return;
        // run_in_page hands back the value as JSON text, hence the quotation marks inside the
        // expected string.
        const bool loaded = pump_until([&] { return run_in_page(view, "return typeof window.examPage;") == "\"object\""; });
        // The page has to load again to start with the stored key. The timeout puts the reload off
        // until this script has returned its answer.
        run_in_page(view, "localStorage.setItem('duzive_signin_license_key', 'BENCH-KEY'); setTimeout(() => location.reload(), 0); return true;");
        // The script yields false until the page says it is ready and the number of rows after
        // that, so only the text 200 ends the wait. If the first load failed, this wait is
        // skipped.
        const bool ready = loaded && pump_until([&] {
            return run_in_page(view, "return document.body.dataset.ready === 'true' && "
                                     "document.querySelectorAll('.exam-row').length;") == std::to_string(kExams);
        });
        if (!ready) error = "the exam page did not become ready";
        // Comes after the reload, which would have wiped anything set on window. The fetching
        // benchmark calls the page's own backend module through this global.
        run_in_page(view, "window.__bench_backend = await import('./backend.js'); return true;");
    }
};

void run_rounds(benchmark::State& state, const std::string& body) { bench::time_page_rounds<Page>(state, body); }

void BM_ExamPageList200Exams1000Submissions(benchmark::State& state) {
    // Without the clear, a round could be served from the list cache. The script returns true only
    // if both the returned list and the rows in the document number 200.
    run_rounds(state, "examPage.page.cache.clear(); const exams = await examPage.renderList();"
                      "return exams.length === " + std::to_string(kExams) +
                      " && document.querySelectorAll('.exam-row').length === " + std::to_string(kExams) + ";");
}

void BM_FetchSameJsonWithoutRendering(benchmark::State& state) {
    // Promise.all starts both requests before waiting for either. The replies go through the
    // module's call and listOf, and only their lengths are looked at; no row is built.
    run_rounds(state, "const b = window.__bench_backend; const key = 'BENCH-KEY';"
                      "const [exams, submissions] = await Promise.all(["
                      "  b.call(b.address('/api/student/exams/license', {license_key: key, page: 1, limit: 50, app: 'duzive',"
                      "    sort: 'newest'}), {}, 'Failed to load exams').then(b.listOf),"
                      "  b.call(b.address('/api/student/submissions', {license_key: key}), {}, 'Failed to load submissions')"
                      "    .then(b.listOf)]);"
                      "return exams.length === " + std::to_string(kExams) + " && submissions.length === " +
                          std::to_string(kSubmissions) + ";");
}

}  // namespace

// Wall time, because the page's scripts run in WebKit's separate web process, whose CPU time this
// process's clock does not include. Each benchmark runs for at least two seconds.
BENCHMARK(BM_FetchSameJsonWithoutRendering)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExamPageList200Exams1000Submissions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
DZ_BENCH_ANCHOR(BM_ExamPageList200Exams1000Submissions, BM_FetchSameJsonWithoutRendering);
