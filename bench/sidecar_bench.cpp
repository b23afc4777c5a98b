// The background-removal program's model driver: a 1024 x 768 picture through process_image on a
// 320 x 320 model (decode, RGBA, resize to the model, tensor, one run, mask, fit, PNG written)
// beside the bare session run on the same tensor. The model is the tests' echo stand-in, whose run
// is tiny, so the ratio is the picture work's cost.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "inference/onnx_runtime.h"
#include "sidecar/image_io.h"
#include "sidecar/onnx.h"
#include "sidecar/segmentation.h"

namespace {

const std::filesystem::path kModel = std::filesystem::path(DOZEZAVIV_BENCH_SIDECAR_MODELS_DIR) / "echo_320.onnx";

struct Fixture {
    bench::TempFolder folder;
    sidecar::SharedSession session;
    std::filesystem::path picture = folder.path() / "picture.png";
};

Fixture* fixture() {
    static Fixture* made = [] {
        auto* f = new Fixture();
        sidecar::RgbaImage image{1024, 768, std::vector<std::uint8_t>(1024 * 768 * 4)};
        for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        if (!sidecar::save_image(image, f->picture)) f->picture.clear();
        if (auto session = sidecar::onnx_session(kModel)) f->session = *session;
        bench::at_finish([f] { delete f; });
        return f;
    }();
    return made;
}

void BM_ProcessImage1024x768(benchmark::State& state) {
    Fixture* f = fixture();
    if (!f->session || f->picture.empty()) {
        state.SkipWithError("no session or picture");
        return;
    }
    const auto output = f->folder.path() / "out.png";
    for (auto _ : state) {
        auto result = sidecar::process_image(*f->session, f->picture, output);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProcessImage1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSessionRun320(benchmark::State& state) {
    Fixture* f = fixture();
    if (!f->session) {
        state.SkipWithError("no session");
        return;
    }
    const std::vector<inference::NamedTensor> inputs = {
        {f->session->input_names().front(),
         inference::Tensor::of_floats({1, 3, 320, 320}, std::vector<float>(3 * 320 * 320, 0.25f))}};
    const std::vector<std::string> outputs = {f->session->output_names().front()};
    for (auto _ : state) {
        auto result = f->session->run(inputs, outputs);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_BareSessionRun320)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kCompared = bench::compare_to_anchor("BM_ProcessImage1024x768", "BM_BareSessionRun320");

}  // namespace
