// What the inference tests share: the runtime copied beside the test binary, the models built at
// build time, and the values numpy computed for them.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/whole_file.h"
#include "inference/onnx_runtime.h"

namespace inference_test {

inline std::filesystem::path models_dir() { return DOZEZAVIV_TEST_MODELS_DIR; }
inline std::filesystem::path data_dir() { return DOZEZAVIV_INFERENCE_TEST_DATA; }

inline core::Json expected_values() {
    auto text = core::read_text_file(models_dir() / "expected.json");
    return text ? core::parse_json(*text).value_or(core::Json{}) : core::Json{};
}

}  // namespace inference_test

namespace inference_test {

inline std::filesystem::path vad_model() { return DOZEZAVIV_VAD_MODEL; }

}  // namespace inference_test
