// The local sentence model for command tests: the BERT-shaped stand-in and its tokenizer served by
// a fake model-hosting site on loopback, fetched into a temp cache, run on the ONNX Runtime beside
// the test binary. The settings point there while the value lives.
#pragma once

#include <filesystem>
#include <string>

#include "core/whole_file.h"
#include "fakes/hub_fake.h"
#include "inference/onnx_runtime.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace testkit {

class LocalModelEnv {
public:
    LocalModelEnv() {
        const std::string repo = "sentence-transformers/all-MiniLM-L6-v2";
        hub_.put(repo, "onnx/model.onnx",
                 {*core::read_whole_file(std::filesystem::path(DOZEZAVIV_TEST_MODELS_DIR) / "sentence_standin.onnx")});
        hub_.put(repo, "tokenizer.json",
                 {*core::read_text_file(std::filesystem::path(DOZEZAVIV_INFERENCE_TEST_DATA) / "tokenizer.json")});
    }

private:
    FakeHub hub_;
    TempDir cache_;
    ScopedEnv hub_url_{"DOZEZAVIV_MODEL_HUB_URL", hub_.base_url()};
    ScopedEnv cache_dir_{"DOZEZAVIV_EMBEDDING_CACHE_DIR", cache_.path().string()};
    ScopedEnv library_{"DOZEZAVIV_ONNXRUNTIME_PATH", inference::library_beside_executable().string()};
};

}  // namespace testkit
