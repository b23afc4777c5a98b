// The ONNX Runtime, loaded on first use: the shared library is opened with dlopen (never closed),
// asked for its C API at version 23 and accepted only when it reports a 1.23 release, so the
// calls made here are the ones that release defines. Sessions load a model file and run it on
// float and 64-bit integer tensors by name. Without the library the app runs on; only what needs
// inference fails, with the loader's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace inference {

// The C API version asked for and the release prefix accepted.
inline constexpr std::uint32_t kOrtApiVersion = 23;
inline constexpr std::string_view kOrtReleasePrefix = "1.23.";

struct InferenceSettings {
    // DOZEZAVIV_ONNXRUNTIME_PATH: the library file; lib/libonnxruntime.so.1 beside the executable
    // when unset.
    std::filesystem::path library_path;
    // DOZEZAVIV_ONNX_INTRA_OP_THREADS: threads one inference may use (0: the runtime's choice).
    int intra_op_threads = 0;

    static InferenceSettings from_environment();
};

// "lib/libonnxruntime.so.1" in the running executable's folder.
std::filesystem::path library_beside_executable();

class Runtime;

// Where the runtime's own log messages go: `severity` as the runtime counts it (0 verbose, 1 info,
// 2 warning, 3 error, 4 fatal). Set before the first load_runtime of the process (the environment
// is created then) with the least severity wanted; without it, errors go to the runtime's default
// logger (standard error).
using RuntimeLogFunction = void (*)(int severity, const char* message);
void set_runtime_log(RuntimeLogFunction log, int least_severity);

// Loads the library at `library` once per process (later calls answer the same runtime) and
// checks it. Failures: "ONNX Runtime could not be loaded: " + the loader's reason;
// "ONNX Runtime at <path> has no OrtGetApiBase"; "ONNX Runtime <version> does not offer API version
// <n>"; "ONNX Runtime <version> is not a 1.23 release". A refused library is refused again
// without another attempt.
core::Result<Runtime*> load_runtime(const std::filesystem::path& library,
                                    std::uint32_t api_version = kOrtApiVersion);

// The version text the loaded library reports (e.g. "1.23.2").
std::string runtime_version(const Runtime& runtime);

// The runtime's graph-optimisation levels.
inline constexpr int kOptimizeBasic = 1;
inline constexpr int kOptimizeLayout = 3;
inline constexpr int kOptimizeAll = 99;

enum class ElementType { float32, int64 };

// A dense tensor in row-major order; `floats` or `ints` holds the data, by `type`.
struct Tensor {
    ElementType type = ElementType::float32;
    std::vector<std::int64_t> shape;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;

    static Tensor of_floats(std::vector<std::int64_t> shape, std::vector<float> data);
    static Tensor of_ints(std::vector<std::int64_t> shape, std::vector<std::int64_t> data);
    std::size_t element_count() const;
};

struct NamedTensor {
    std::string name;
    Tensor tensor;
};

// How a session is set up: threads one inference may use (0: the runtime's choice), the graph
// optimisation level (one of the kOptimize values), and whether the CPU provider keeps its memory
// arena.
struct SessionOptions {
    int intra_op_threads = 0;
    int optimization_level = kOptimizeAll;
    bool cpu_arena = true;
};

// One loaded model. Moveable; `run` is const and may be called from several threads at once (the
// runtime allows concurrent runs of one session).
class Session {
public:
    // Loads the model file. Failures: the runtime's message ("ONNX Runtime: " + text).
    static core::Result<Session> open(Runtime& runtime, const std::filesystem::path& model, int intra_op_threads = 0);
    static core::Result<Session> open(Runtime& runtime, const std::filesystem::path& model, const SessionOptions& options);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    const std::vector<std::string>& input_names() const;
    const std::vector<std::string>& output_names() const;
    // The number of dimensions the model declares for input `name` (0 for a scalar), or nothing
    // for an input it does not have or one that is not a tensor.
    std::optional<std::size_t> input_rank(std::string_view name) const;
    // The dimensions the model declares for input `name`, -1 for a dynamic or symbolic one; nothing
    // as for input_rank.
    std::optional<std::vector<std::int64_t>> input_shape(std::string_view name) const;

    // Runs the model on `inputs` and answers the outputs named in `outputs`, in that order.
    // Only float and int64 outputs are read; another type fails. Failures: "ONNX Runtime: " + text.
    core::Result<std::vector<Tensor>> run(const std::vector<NamedTensor>& inputs,
                                          const std::vector<std::string>& outputs) const;

private:
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace inference
