// Session creation for the background-removal program (see onnx.h).
#include "sidecar/onnx.h"

#include <spdlog/spdlog.h>

#include "inference/onnx_runtime.h"

namespace sidecar {

namespace {

// Opens the model for the rest of the program and joins the runtime's logging to the program's
// own. onnx_session installs runtime_log on its first call, then loads the runtime, checks the
// model file and opens the session. The program's log level must be set before that call, because
// the runtime's threshold is taken from it just once.
void runtime_log(int severity, const char* message) {
    // The runtime counts 0 verbose, 1 info, 2 warning, 3 error, 4 fatal.
    static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::info,
                                                            spdlog::level::warn, spdlog::level::err,
                                                            spdlog::level::critical};
    spdlog::log(kLevels[severity < 0 ? 0 : severity > 4 ? 4 : severity], "onnxruntime: {}", message);
}

// The reverse of the table in runtime_log: the lowest severity the runtime has to deliver at the
// current level. Critical and off both give 4.
int least_runtime_severity() {
    switch (spdlog::get_level()) {
        case spdlog::level::trace:
        case spdlog::level::debug: return 0;
        case spdlog::level::info: return 1;
        case spdlog::level::warn: return 2;
        case spdlog::level::err: return 3;
        default: return 4;
    }
}

}  // namespace

core::Result<SharedSession> onnx_session(const std::filesystem::path& model) {
    // A static's initialiser runs once, even when several threads arrive together, so later calls
    // skip it.
    static const bool logged = [] {
        inference::set_runtime_log(runtime_log, least_runtime_severity());
        return true;
    }();
    (void)logged;
    auto runtime = inference::load_runtime(inference::library_beside_executable());
    if (!runtime) return core::fail(runtime.error());
    // No CoreML here: the CPU provider without its arena runs every model.
    spdlog::debug("CoreML execution provider skipped: not available on this system");
    std::error_code error;
    // The error_code overload doesn't throw; a path that can't be checked is reported as not found
    // too.
    if (!std::filesystem::exists(model, error)) return core::fail("Model file not found: " + model.string());
    auto session = inference::Session::open(
        **runtime, model, inference::SessionOptions{.intra_op_threads = 1, .optimization_level = inference::kOptimizeBasic, .cpu_arena = false});
    if (!session) return core::fail(session.error());
    return std::make_shared<const inference::Session>(std::move(*session));
}

}  // namespace sidecar
