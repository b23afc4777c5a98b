/*
 * Scores audio frames with a recurrent model and turns each score into a speech decision. vad_init
 * opens a session and puts it in a process-wide slot; vad_process_frame gives that session the
 * frame, the kept state and the sample rate, then stores the returned state for the next frame.
 * Frames therefore have to arrive in order, with vad_reset between unrelated recordings. Session
 * and state live in separate slots, each with its own mutex.
 */
#include "handlers/speech/vad.h"

#include <mutex>

#include "inference/onnx_runtime.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

constexpr std::int64_t kSampleRate = 16000;
// 256 floats, the element count of the shape {2, 1, 128} used in StateSlot; the constant and both
// shape literals have to change together.
constexpr std::size_t kStateSize = 2 * 1 * 128;

struct SessionSlot {
    std::mutex mutex;
    std::optional<inference::Session> session;
};

struct StateSlot {
    std::mutex mutex;
    std::vector<std::int64_t> shape{2, 1, 128};
    std::vector<float> values = std::vector<float>(kStateSize, 0.0F);

    // The shape is reset along with the values because vad_process_frame adopts whatever
    // three-dimensional shape the model returned.
    void clear() {
        std::lock_guard lock(mutex);
        shape = {2, 1, 128};
        values.assign(kStateSize, 0.0F);
    }
};

SessionSlot& session_slot() {
    static SessionSlot slot;
    return slot;
}

StateSlot& state_slot() {
    static StateSlot slot;
    return slot;
}

}  // namespace

std::vector<fs::path> vad_model_candidates(const platform::AppHandle& app) {
    const fs::path file = fs::path("vad") / "silero_vad.onnx";
    std::vector<fs::path> candidates;
    if (auto resources = app.shell().resource_dir()) candidates.push_back(*resources / file);
    if (auto data_dir = app.data_dir()) candidates.push_back(*data_dir / file);
    std::error_code error;
    // With an error_code a failed lookup does not throw; this candidate is just left out.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) candidates.push_back(exe.parent_path() / file);
    return candidates;
}

core::Result<void> vad_init(platform::AppHandle app) {
    std::optional<fs::path> model;
    for (const fs::path& candidate : vad_model_candidates(app)) {
        std::error_code error;
        // A candidate that cannot be checked counts as absent, and the search goes on to the next.
        if (fs::exists(candidate, error)) {
            model = candidate;
            break;
        }
    }
    if (!model) return core::fail("silero_vad.onnx not found (expected bundled under vad/)");
    auto runtime = inference::load_runtime(inference::InferenceSettings::from_environment().library_path);
    if (!runtime) return core::fail("failed to load silero-vad: " + runtime.error());
    auto session = inference::Session::open(**runtime, *model);
    if (!session) return core::fail("failed to load silero-vad: " + session.error());
    {
        // Waits for a frame in progress, which uses the session by reference and would lose it if
        // it were replaced mid-run.
        std::lock_guard lock(session_slot().mutex);
        session_slot().session = std::move(*session);
    }
    state_slot().clear();
    return {};
}

void vad_reset() { state_slot().clear(); }

core::Result<core::Json> vad_process_frame(std::vector<float> frame, std::optional<float> threshold) {
    const float limit = threshold.value_or(0.5F);
    std::lock_guard session_lock(session_slot().mutex);
    if (!session_slot().session) return core::fail("VAD not initialized (call vad_init)");
    const inference::Session& session = *session_slot().session;
    // Taken before the frame is moved into its tensor, which may leave the vector empty.
    const auto samples = static_cast<std::int64_t>(frame.size());
    std::vector<inference::NamedTensor> inputs;
    inputs.push_back({"input", inference::Tensor::of_floats({1, samples}, std::move(frame))});
    {
        std::lock_guard state_lock(state_slot().mutex);
        // Copied, not moved, so that a failed run leaves the kept state usable.
        inputs.push_back({"state", inference::Tensor::of_floats(state_slot().shape, state_slot().values)});
    }
    // The sample rate takes the rank the model declares: a scalar, or one value.
    std::vector<std::int64_t> rate_shape;
    // An undeclared rank counts as 1; only a declared rank of 0 leaves the shape empty, which
    // means a scalar.
    if (session.input_rank("sr").value_or(1) != 0) rate_shape = {1};
    inputs.push_back({"sr", inference::Tensor::of_ints(std::move(rate_shape), {kSampleRate})});
    auto outputs = session.run(inputs, {"output", "stateN"});
    if (!outputs) return core::fail("VAD inference failed: " + outputs.error());
    inference::Tensor& next = (*outputs)[1];
    if (next.type != inference::ElementType::float32) return core::fail("stateN is not a float tensor");
    if (next.shape.size() == 3) {
        std::lock_guard state_lock(state_slot().mutex);
        state_slot().shape = std::move(next.shape);
        state_slot().values = std::move(next.floats);
    }
    const inference::Tensor& output = (*outputs)[0];
    if (output.type != inference::ElementType::float32) return core::fail("output is not a float tensor");
    const float prob = output.floats.empty() ? 0.0F : output.floats.front();
    core::Json result = core::Json::object();
    result["prob"] = prob;
    // The limit itself counts as speech: 0.5 against the default 0.5 gives true.
    result["speech"] = prob >= limit;
    return result;
}

}  // namespace handlers::speech
