// 3D documents: a cad_call round trip through the headless app to the fake engine, beside the same
// request line written to the fake engine's pipes and its reply read directly; and the producer
// rewrite of a 50 MB 3MF, beside libzip reading every entry and writing it unchanged.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>
#include <zip.h>

#include "bench_app.h"
#include "bench_main.h"
#include "core/json.h"
#include "core/process.h"
#include "handlers/cad/exports.h"
#include "main/headless_app.h"

namespace {

namespace fs = std::filesystem;

// Both echo benchmarks use this text: one parses it into args, the other splices it into the raw
// request line, so the arguments match.
const std::string kEchoArgs = R"({"shape":"box","size":[10,20,30]})";

// Offers the fake engine as duzive-3d-engine through a symlink in a folder named after the process
// id, so that runs at the same time stay apart, and points DOZEZAVIV_CAD_ENGINE_DIR at it.
// Creating the link throws if it already exists.
struct EngineFolder {
    fs::path folder = fs::temp_directory_path() / ("dz-cad-bench-" + std::to_string(::getpid()));
    EngineFolder() {
        fs::create_directories(folder);
        fs::create_symlink(DOZEZAVIV_BENCH_FAKE_CAD_ENGINE, folder / "duzive-3d-engine");
        ::setenv("DOZEZAVIV_CAD_ENGINE_DIR", folder.c_str(), 1);
    }
    ~EngineFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void BM_CadCallRoundTrip(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count, and a plain local would delete the folder after each call. It precedes
    // headless_app() so that the variable is set first.
    static EngineFolder engines;
    app::HeadlessApp& application = bench::headless_app();
    const auto opened = application.invoke("cad_open", core::Json::object());
    if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    const std::string id = (*opened)["session_id"];
    const core::Json args = core::parse_json(kEchoArgs).value();
    for (auto _ : state) {
        const auto reply = application.invoke("cad_call", {{"sessionId", id}, {"tool", "echo"}, {"args", args}});
        if (!reply) state.SkipWithError(reply.error().c_str());
        benchmark::DoNotOptimize(reply);
    }
    (void)application.invoke("cad_close", {{"sessionId", id}});
}
BENCHMARK(BM_CadCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SameLineOverTheFakeEnginesPipes(benchmark::State& state) {
    auto child = core::Child::spawn({.argv = {DOZEZAVIV_BENCH_FAKE_CAD_ENGINE, "mcp"}, .stderr_file = "/dev/null"});
    if (!child) {
        state.SkipWithError(child.error().c_str());
        return;
    }
    std::uint64_t id = 0;
    // The two braces close params and the request, and the newline ends the message. The first
    // round sends id 1, followed by this tail unchanged; only the id differs between rounds.
    const std::string tail = R"(,"method":"tools/call","params":{"name":"echo","arguments":)" + kEchoArgs + "}}\n";
    for (auto _ : state) {
        ++id;
        (void)child->write_stdin(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + tail);
        const auto line = child->read_line(std::chrono::seconds(10));
        if (!line || !*line) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_SameLineOverTheFakeEnginesPipes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A 3MF of about 50 MB: a 40 MB model text naming the producer now and then, and 10 MB of
// incompressible texture.
const std::string& package() {
    // Built on the first call and kept until exit. Both 3MF benchmarks fetch it before their
    // loops, so they share the same bytes and the building is not timed.
    static const std::string made = [] {
        std::string model = "<model><metadata name=\"Application\">Plintor</metadata>\n";
        while (model.size() < 40u << 20) {
            model += "<vertex x=\"" + std::to_string(model.size() % 997) + ".25\" y=\"1.5\" z=\"2.75\"/>\n";
            // A vertex line is at most 38 bytes, so the length cannot pass a multiple of 4,096
            // without landing less than 64 beyond it. A length of 4,100 leaves 4 and adds the
            // comment; 4,200 leaves 104 and adds none.
            if (model.size() % 4096 < 64) model += "<!-- Plintor -->\n";
        }
        std::string texture(10u << 20, '\0');
        // The fixed seed repeats the same texture in every run, and random bytes leave deflate
        // nothing to shrink.
        std::mt19937 random(7);
        for (char& c : texture) c = static_cast<char>(random());
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        // zip_close drops the archive's own hold on the buffer. This extra reference keeps the
        // written bytes alive for reading back, until zip_source_free gives it up.
        zip_source_keep(buffer);
        zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        const std::string types = "<Types><!-- Plintor --></Types>";
        // libzip gets pointers here, not copies, and reads through them at zip_close, so the three
        // strings must live until then. The last 0 leaves their memory with their owners.
        for (const auto& [name, content] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                            {"3D/3dmodel.model", &model},
                                            {"Metadata/texture.png", &texture}}) {
            zip_file_add(archive, name, zip_source_buffer(archive, content->data(), content->size(), 0), 0);
        }
        zip_close(archive);
        zip_source_open(buffer);
        zip_stat_t stat;
        zip_source_stat(buffer, &stat);
        std::string bytes(stat.size, '\0');
        zip_source_read(buffer, bytes.data(), stat.size);
        zip_source_close(buffer);
        zip_source_free(buffer);
        return bytes;
    }();
    return made;
}

void BM_Rewrite3mf50MB(benchmark::State& state) {
    const std::string& input = package();
    for (auto _ : state) {
        const std::string out = handlers::cad::rewrite_export_producer("3mf", input);
        // A result identical to the input would mean that no producer name was replaced. The bytes
        // are compared only when the lengths agree.
        if (out.size() == input.size() && out == input) state.SkipWithError("not rewritten");
        benchmark::DoNotOptimize(out);
    }
    // Counts the zipped package in units of 1,000,000 bytes; the model text is deflated in it, so
    // this is less than the unpacked total.
    state.counters["MB"] = static_cast<double>(input.size()) / 1e6;
}
BENCHMARK(BM_Rewrite3mf50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibzipCopyUnchanged(benchmark::State& state) {
    const std::string& input = package();
    for (auto _ : state) {
        zip_error_t error;
        zip_error_init(&error);
        zip_t* in = zip_open_from_source(zip_source_buffer_create(input.data(), input.size(), 0, &error), ZIP_RDONLY,
                                         &error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_source_keep(buffer);
        zip_t* out = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        // A deque never moves its elements when it grows at the end. zip_close still reads each
        // string through the pointer given to zip_source_buffer, so every content must stay in
        // place until then.
        std::deque<std::string> contents;
        for (zip_int64_t index = 0; index < zip_get_num_entries(in, 0); ++index) {
            zip_stat_t stat;
            zip_stat_index(in, static_cast<zip_uint64_t>(index), 0, &stat);
            std::string& content = contents.emplace_back(stat.size, '\0');
            zip_file_t* entry = zip_fopen_index(in, static_cast<zip_uint64_t>(index), 0);
            zip_fread(entry, content.data(), content.size());
            zip_fclose(entry);
            const zip_int64_t added =
                zip_file_add(out, stat.name, zip_source_buffer(out, content.data(), content.size(), 0), 0);
            zip_set_file_compression(out, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0);
        }
        zip_close(out);
        zip_source_open(buffer);
        zip_stat_t stat;
        zip_source_stat(buffer, &stat);
        std::string bytes(stat.size, '\0');
        zip_source_read(buffer, bytes.data(), stat.size);
        zip_source_close(buffer);
        zip_source_free(buffer);
        zip_discard(in);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_LibzipCopyUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

DZ_BENCH_ANCHOR(BM_CadCallRoundTrip, BM_SameLineOverTheFakeEnginesPipes);
DZ_BENCH_ANCHOR(BM_Rewrite3mf50MB, BM_LibzipCopyUnchanged);
