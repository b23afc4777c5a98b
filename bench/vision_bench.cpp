// Text detection on a 1024 x 1024 picture through `generate_vision_text_local` (the model opened,
// the picture decoded and made grey, the run, the map read into its report, the events) beside the
// same model's run alone through the ONNX layer on an open session with the same tensor
// (BM_TextDetection1024 against BM_TextModelRunAlone). The model is the stand-in of three
// convolutions over the whole picture, so its run outweighs the rest as a real detector's does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_app.h"
#include "bench_main.h"
#include "core/json.h"
#include "handlers/vision/vision_files.h"
#include "inference/onnx_runtime.h"
#include "main/headless_app.h"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 1024;
const fs::path kModel = fs::path(DOZEZAVIV_BENCH_MODELS_DIR) / "text_conv.onnx";

// A grey page with dark strokes every few rows, written once into the app's data folder.
std::string picture_path(app::HeadlessApp& application) {
    const fs::path file = application.data_dir() / "user" / "images" / "page.png";
    if (fs::exists(file)) return file.string();
    fs::create_directories(file.parent_path());
    ::codecs::Pixels pixels{kSide, kSide, 3, std::string(static_cast<std::size_t>(kSide) * kSide * 3, '\xe0')};
    for (int y = 40; y < kSide; y += 48) {
        for (int x = 64; x < kSide - 64; ++x) {
            for (int band = 0; band < 3; ++band) pixels.data[(static_cast<std::size_t>(y) * kSide + x) * 3 + band] = '\x20';
        }
    }
    if (!handlers::vision::save_png(file, pixels)) throw std::runtime_error("could not write the picture");
    return file.string();
}

void install_model(app::HeadlessApp& application) {
    const fs::path target = application.data_dir() / "user" / "resources" / "linknet_text_extraction.onnx";
    fs::create_directories(target.parent_path());
    fs::copy_file(kModel, target, fs::copy_options::overwrite_existing);
}

void BM_TextDetection1024(benchmark::State& state) {
    app::HeadlessApp& application = bench::headless_app(install_model);
    const core::Json args{{"prompt", "Please EXTRACT TEXT"}, {"localPath", "llava:7b"}, {"isGpu", false},
                          {"id", "bench"}, {"stopParam", ""}, {"maxTokens", 5},
                          {"imageUrl", picture_path(application)}};
    for (auto _ : state) {
        core::Result<core::Json> report = application.invoke("generate_vision_text_local", args);
        if (!report) {
            state.SkipWithError(report.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_TextDetection1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextModelRunAlone(benchmark::State& state) {
    const auto settings = inference::InferenceSettings::from_environment();
    auto runtime = inference::load_runtime(settings.library_path);
    if (!runtime) {
        state.SkipWithError(runtime.error().c_str());
        return;
    }
    auto session = inference::Session::open(**runtime, kModel, settings.intra_op_threads);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    const std::vector<float> grey(static_cast<std::size_t>(kSide) * kSide, 0.88F);
    for (auto _ : state) {
        std::vector<inference::NamedTensor> inputs;
        inputs.push_back({session->input_names()[0], inference::Tensor::of_floats({1, 1, kSide, kSide}, grey)});
        auto outputs = session->run(inputs, {session->output_names()[0]});
        if (!outputs) {
            state.SkipWithError(outputs.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(outputs);
    }
}
BENCHMARK(BM_TextModelRunAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_TextDetection1024, BM_TextModelRunAlone);

}  // namespace
