// Speech: one 512-sample voice-activity frame through the dispatcher (argument reading, the
// session and state locks, the state copied in and out, the reply) beside one run of the same
// model with the same tensors through the ONNX layer; and one transcription through the command
// with the fake speech-to-text program (the audio written to its own temp file, the child, the
// clean-up) beside running the fake directly on the same file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "core/base64.h"
#include "core/process.h"
#include "inference/onnx_runtime.h"
#include "main/headless_app.h"

namespace {

namespace fs = std::filesystem;

// At the 16000 rate given to the model below, 512 samples are 32 ms of sound. The constant sizes
// both the generated frame and the model's {1, 512} input shape, so the two cannot drift apart.
constexpr std::size_t kFrame = 512;
// Plain text, not a real WAV: both transcription benchmarks hand the fake these same bytes.
const std::string kAudio = "a short utterance <EOU> as the fake answers it";

std::vector<float> frame() {
    std::vector<float> samples(kFrame);
    // A steady tone within ±0.3: 0.07 radians a sample is about 178 Hz at 16000 samples a second,
    // or some 5.7 cycles in the frame. With no randomness, both voice benchmarks score identical
    // input.
    for (std::size_t i = 0; i < kFrame; ++i) samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.07F);
    return samples;
}

// The binary's application with the fake program and a model planted where the app looks.
app::HeadlessApp& headless_app() {
    return bench::headless_app([](app::HeadlessApp& made) {
        const fs::path folder = made.data_dir() / "server-parakeet";
        fs::create_directories(folder);
        std::error_code ignored;
        // The error_code overload keeps a failed link, for instance one that already exists, from
        // throwing.
        fs::create_symlink(DOZEZAVIV_BENCH_FAKE_PARAKEET_CLI, folder / "parakeet-cli", ignored);
        fs::create_directories(made.data_dir() / "parakeet");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the configuration below names it.
        std::ofstream(made.data_dir() / "parakeet" / "m.gguf") << "model";
        (void)made.invoke("save_stt_config",
                          {{"config", R"({"model_path":"m.gguf","language":"en","vad_threshold":0.5,"silence_ms":800})"}});
        (void)made.invoke("vad_init", core::Json::object());
    });
}

void BM_VadFrameThroughDispatcher(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    // Built once outside the loop, so turning 512 floats into JSON is not timed, while reading
    // them back out is.
    const core::Json args{{"frame", frame()}};
    for (auto _ : state) {
        core::Result<core::Json> scored = application.invoke("vad_process_frame", args);
        if (!scored) {
            state.SkipWithError(scored.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_VadFrameThroughDispatcher)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_VadRunThroughOnnxLayer(benchmark::State& state) {
    auto runtime = inference::load_runtime(inference::library_beside_executable());
    if (!runtime) {
        state.SkipWithError(runtime.error().c_str());
        return;
    }
    // Two steps up from the library file, then into vad: /a/lib/x.so would give
    // /a/vad/silero_vad.onnx.
    auto session = inference::Session::open(**runtime, inference::library_beside_executable().parent_path().parent_path() /
                                                           "vad" / "silero_vad.onnx");
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    // 2 x 1 x 128 = 256 zeros, the length that the state tensor's shape below requires.
    std::vector<float> state_values(256, 0.0F);
    const std::vector<float> samples = frame();
    for (auto _ : state) {
        // Rebuilt on each pass because the state changes, so making the tensors counts towards the
        // time.
        std::vector<inference::NamedTensor> inputs{
            {"input", inference::Tensor::of_floats({1, static_cast<std::int64_t>(kFrame)}, samples)},
            {"state", inference::Tensor::of_floats({2, 1, 128}, state_values)},
            {"sr", inference::Tensor::of_ints({}, {16000})},
        };
        // The order of these names matters: index 1 below is taken to be stateN.
        auto out = session->run(inputs, {"output", "stateN"});
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        // Carries the recurrent state into the next pass, as in a continuous stream; moving it
        // avoids another 256-float copy.
        state_values = std::move((*out)[1].floats);
    }
}
BENCHMARK(BM_VadRunThroughOnnxLayer)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TranscribeWithTheFake(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    const core::Json args{{"wavBase64", core::base64_encode(kAudio)}};
    for (auto _ : state) {
        core::Result<core::Json> text = application.invoke("parakeet_transcribe", args);
        if (!text) {
            state.SkipWithError(text.error().c_str());
            break;
        }
    }
}
// Wall time, since the child's work would not show in this process's own CPU time. The fixed 200
// passes match the direct benchmark's count.
BENCHMARK(BM_TranscribeWithTheFake)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RunTheFakeDirectly(benchmark::State& state) {
    // Needed even though no command is invoked here: it plants the program link and model file
    // used below.
    app::HeadlessApp& application = headless_app();
    const fs::path wav = fs::temp_directory_path() / "dz_bench_speech.wav";
    // Written once, before timing starts, so the loop measures only the child's run.
    std::ofstream(wav, std::ios::binary) << kAudio;
    const std::string model = (application.data_dir() / "parakeet" / "m.gguf").string();
    const fs::path folder = application.data_dir() / "server-parakeet";
    for (auto _ : state) {
        auto ran = core::run_process(core::ProcessSpec{.argv = {(folder / "parakeet-cli").string(), "transcribe",
                                                                "--model", model, "--input", wav.string()},
                                                       .env_set = {{"LD_LIBRARY_PATH", folder.string()}}},
                                     std::nullopt);
        // A child that starts but exits with a non-zero code also ends the benchmark, so failed
        // runs are not reported as fast ones.
        if (!ran || ran->exit_code != 0) {
            state.SkipWithError("the fake failed");
            break;
        }
    }
    // Reached after a break too, so a failed run also removes its file.
    fs::remove(wav);
}
BENCHMARK(BM_RunTheFakeDirectly)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

// The measured path comes first and its baseline second; both members of a pair use the same input
// and time unit.
DZ_BENCH_ANCHOR(BM_VadFrameThroughDispatcher, BM_VadRunThroughOnnxLayer);
DZ_BENCH_ANCHOR(BM_TranscribeWithTheFake, BM_RunTheFakeDirectly);
