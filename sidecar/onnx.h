// The model session of the background-removal program: the project's ONNX Runtime (lib/ beside
// the program), basic graph optimisation, one thread per run, the CPU provider without its memory
// arena. The runtime's own log lines go to the program's log.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.h"

namespace inference {
class Session;
}

namespace sidecar {

using SharedSession = std::shared_ptr<const inference::Session>;

// Errors: "Model file not found: <path>", the loader's and the runtime's messages.
core::Result<SharedSession> onnx_session(const std::filesystem::path& model);

}  // namespace sidecar
