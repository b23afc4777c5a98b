// A 6 MiB page upload to the notes server, from the POST until its "page" event reaches the
// headless shell (BM_NotePageUpload6MiB: the route's checks, the page kept in the session, the
// base64 of the event and its delivery), against the same POST to a bare handler on the same
// server core, with the same limits, that drops the body (BM_BareCorePost6MiB). Both use the same
// client (net::send) on 127.0.0.1; the page is removed again outside the timed part, so the
// session never fills.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "core/json.h"
#include "handlers/note_scan/note_scan.h"
#include "main/headless_app.h"
#include "net/http_client.h"
#include "net/server_core.h"

namespace {

const std::string& photo() {
    static const std::string bytes = [] {
        std::string out(6 * 1024 * 1024, '\x5A');
        out.replace(0, 4, "\xFF\xD8\xFF\xE0");
        return out;
    }();
    return bytes;
}

net::Request post_to(const std::string& url) {
    net::Request request;
    request.method = net::Method::post;
    request.url = url;
    request.headers.push_back({"Content-Type", "image/jpeg"});
    request.body = photo();
    request.timeouts.total = std::chrono::seconds(60);
    return request;
}

struct NoteSession {
    std::string pages_url;
};

NoteSession& session() {
    static NoteSession opened = [] {
        ::setenv("DOZEZAVIV_LAN_ADDRESS", "127.0.0.1", 1);
        ::setenv("DOZEZAVIV_NOTE_SCAN_HOST", "127.0.0.1", 1);
        app::HeadlessApp& application = bench::headless_app();
        auto link = application.invoke(
            "note_scan_open", core::Json{{"task", core::Json{{"title", "Bench"}, {"prompt", "Send one page."}}}});
        if (!link) std::abort();
        return NoteSession{(*link)["url"].get<std::string>() + "/pages"};
    }();
    return opened;
}

void BM_NotePageUpload6MiB(benchmark::State& state) {
    const NoteSession& opened = session();
    app::HeadlessApp& application = bench::headless_app();
    const net::Request request = post_to(opened.pages_url);
    for (auto _ : state) {
        state.PauseTiming();
        application.shell().clear_emitted();
        state.ResumeTiming();
        auto reply = net::send(request);
        if (!reply || reply->status() != 200) {
            state.SkipWithError("the upload failed");
            break;
        }
        if (!application.shell().wait_for_emitted("note-scan", std::chrono::seconds(30))) {
            state.SkipWithError("no page event");
            break;
        }
        state.PauseTiming();
        const auto id = core::parse_json(reply->body).value_or(core::Json::object()).value("id", std::string());
        net::Request removal;
        removal.method = net::Method::delete_;
        removal.url = opened.pages_url + "/" + id;
        (void)net::send(removal);
        state.ResumeTiming();
    }
}

void BM_BareCorePost6MiB(benchmark::State& state) {
    net::ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.limits = handlers::note_scan::NoteScanSettings::from_environment().limits;
    settings.name = "bench-bare";
    net::HttpHandlers handlers;
    handlers.handle = [](net::ServerRequest&) { return net::ServerReply::text(200, "{}", "application/json"); };
    auto server = net::Server::start_http(settings, std::move(handlers));
    if (!server) {
        state.SkipWithError("the bare server did not start");
        return;
    }
    const net::Request request = post_to("http://127.0.0.1:" + std::to_string((*server)->port()) + "/drop");
    for (auto _ : state) {
        auto reply = net::send(request);
        if (!reply || reply->status() != 200) {
            state.SkipWithError("the post failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_NotePageUpload6MiB)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_BareCorePost6MiB)->Unit(benchmark::kMillisecond)->Iterations(40);
DZ_BENCH_ANCHOR(BM_NotePageUpload6MiB, BM_BareCorePost6MiB);
