// The loaded runtime's C API table, for code that calls the runtime directly (the benchmark that
// measures the session wrapper against a bare call). Includes the runtime's own header.
#pragma once

#include <onnxruntime_c_api.h>

namespace inference {

class Runtime;

const OrtApi* ort_api(const Runtime& runtime);

}  // namespace inference
