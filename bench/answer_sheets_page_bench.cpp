// The answer-sheet screens in a real WebKit page on a display (scripts/bench gives it Xvfb), with
// the product's commands on a store holding one evaluation of 1,000 three-page sheets: the sheets
// step reloaded (`ase_list_bundles` through the bridge, the search filter, one page of 50 rows
// drawn, the run bar; BM_SheetsStepReload1000Sheets). The table keeps rows whose sheets did not
// change, so that figure is a reload that finds nothing new, as most scan and run triggers do; the
// step drawn afresh (the interrupted-run reset, the listing, every row built and laid out) is
// BM_SheetsStepShown1000Sheets. Anchor of both: the same `ase_list_bundles` call alone through the
// bridge in the same page (BM_ListBundlesThroughBridge).
// Also: a burst of 50 "ase-scan" events for the evaluation on screen, counted in reloads once the
// 350 ms wait has passed (BM_ScanEventBurst50, reported as the counter `reloads`).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_main.h"
#include "core/json.h"
#include "core/runtime.h"
#include "db/store.h"
#include "main/dispatcher.h"
#include "page_driver.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using bench::pump_until;
using bench::run_in_page;

constexpr const char* kAssessment = "6e1d2b0f-8c75-4a3f-9b42-7d3e0f9a2b01";
constexpr int kSheets = 1000;
constexpr int kRowsShown = 50;

// One evaluation of the signed-out account with 1,000 sheets of three pages each, in one batch.
core::Result<void> fill_store() {
    return db::with_connection([](db::Connection& conn) {
        return conn.execute_batch(
            std::string("BEGIN;"
                        "INSERT INTO ase_assessments (id, name, subject, max_score, ai_provider, ai_model) VALUES ('") +
            kAssessment + "', 'Physics', 'Physics', 20, 'ollama', 'm');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kSheets) + ") "
            "INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method, student_name, roll_no, "
            "created_at) SELECT 's' || i, '" + kAssessment + "', 'answer_sheet_eval/x/sheets/s' || i || '/p1.jpg', "
            "'local_picker', 'Student ' || i, i, datetime('2026-01-01', '+' || i || ' minutes') FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(3 * kSheets) + ") "
            "INSERT INTO ase_sheet_pages (id, answer_sheet_id, page_no, file_path) SELECT 'p' || i, "
            "'s' || ((i - 1) / 3 + 1), (i - 1) % 3 + 1, 'answer_sheet_eval/x/sheets/s' || ((i - 1) / 3 + 1) || '/p' || "
            "i || '.jpg' FROM n;"
            "COMMIT;");
    });
}

struct Page {
    bench::TempFolder folder;
    core::Runtime runtime;
    platform::GtkShell shell{runtime, platform::PathOptions{folder.path() / "data", std::nullopt}, bench::app_shell_options()};
    app::Dispatcher dispatcher{app::product_commands(), runtime};
    std::atomic<int> listings{0};
    WebKitWebView* view = nullptr;
    std::string error;

    Page() {
        db::StoreOptions store;
        store.data_dir = [data = folder.path() / "data"] { return core::Result<std::filesystem::path>(data); };
        if (auto opened = db::init_database(store); !opened) {
            error = "cannot open the store: " + opened.error();
            return;
        }
        if (auto filled = fill_store(); !filled) {
            error = "cannot fill the store: " + filled.error();
            return;
        }
        shell.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            if (message.name == "ase_list_bundles") ++listings;
            dispatcher.dispatch(std::move(message), std::move(reply));
        });
        view = bench::open_main_window(shell, "index.html", error, 1200, 800);
        if (view == nullptr) return;
        // The screens mounted on a section of their own; the evaluation opened from their list, as
        // a teacher opens it, on its sheets step.
        const bool ready = pump_until([&] {
            return run_in_page(view, R"(
                if (!window.__bench_screens) {
                  if (typeof window.__dozezaviv_deliver !== "function") return false;
                  window.__bench_bridge = await import("./bridge.js");
                  const { mountAnswerSheets } = await import("./answer_sheets/screens.js");
                  const host = document.createElement("section");
                  document.body.append(host);
                  window.__bench_host = host;
                  window.__bench_screens = mountAnswerSheets(host, { listGroups: async () => [] });
                  return false;
                }
                const host = window.__bench_host;
                if (!window.__bench_opened) {
                  const open = [...host.querySelectorAll("button")].find((b) => b.textContent === "Open");
                  if (!open) return false;
                  window.__bench_opened = true;
                  open.click();
                  return false;
                }
                const sheets = [...host.querySelectorAll("button")].find((b) => b.textContent === "2. Answer sheets");
                if (sheets && !sheets.classList.contains("active")) sheets.click();
                return host.querySelectorAll("table.sheets tr[data-sheet-id]").length === )" +
                                           std::to_string(kRowsShown) + ";") == "true";
        });
        if (!ready) {
            error = "the sheets step did not show its first page of rows: " +
                    run_in_page(view, "return window.__bench_host ? window.__bench_host.textContent.slice(0, 300) : 'no screens';")
                        .value_or("(no answer)");
        }
    }

    ~Page() { db::clear_process_pool(); }
};

Page* page(benchmark::State& state) { return bench::made_once<Page>(state); }

void run_rounds(benchmark::State& state, const std::string& body) { bench::time_page_rounds<Page>(state, body); }

void BM_SheetsStepReload1000Sheets(benchmark::State& state) {
    run_rounds(state, "await window.__bench_screens.loadSheets();"
                      "return window.__bench_host.querySelectorAll('table.sheets tr[data-sheet-id]').length === " +
                          std::to_string(kRowsShown) + ";");
}

void BM_SheetsStepShown1000Sheets(benchmark::State& state) {
    run_rounds(state, "await window.__bench_screens.showStep('sheets');"
                      "return window.__bench_host.querySelectorAll('table.sheets tr[data-sheet-id]').length === " +
                          std::to_string(kRowsShown) + ";");
}

void BM_ListBundlesThroughBridge(benchmark::State& state) {
    run_rounds(state, std::string("const list = await window.__bench_bridge.invoke('ase_list_bundles', { assessmentId: '") +
                          kAssessment + "' });"
                          "return list.length === " + std::to_string(kSheets) + ";");
}

// 50 scan events at once for the evaluation on screen; the figure is the time until the reload
// they cause has drawn, the counter how many listings they caused.
void BM_ScanEventBurst50(benchmark::State& state) {
    Page* the_page = page(state);
    if (the_page == nullptr) return;
    int reloads = 0;
    for (auto _ : state) {
        const int before = the_page->listings.load();
        for (int i = 0; i < 50; ++i) {
            the_page->shell.emit("ase-scan", core::Json{{"assessment_id", kAssessment}, {"kind", "page"}});
        }
        // The reload comes 350 ms after the last event; a second one would come no later than that.
        if (!pump_until([&] { return the_page->listings.load() > before; })) {
            state.SkipWithError("the burst caused no reload");
            break;
        }
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        pump_until([&] { return std::chrono::steady_clock::now() >= settled; });
        reloads += the_page->listings.load() - before;
    }
    state.counters["reloads"] = benchmark::Counter(reloads, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_ListBundlesThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SheetsStepReload1000Sheets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
DZ_BENCH_ANCHOR(BM_SheetsStepReload1000Sheets, BM_ListBundlesThroughBridge);
BENCHMARK(BM_SheetsStepShown1000Sheets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
DZ_BENCH_ANCHOR(BM_SheetsStepShown1000Sheets, BM_ListBundlesThroughBridge);
BENCHMARK(BM_ScanEventBurst50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
