// The local sentence embedder: one 128-token text through LocalEmbedder (tokenizing, the session
// wrapper, mean pooling and normalising) beside the same Run of the stand-in model straight
// through ONNX Runtime's C API with tensors made once (the anchor), so the ratio reads as what the
// layers add to the inference itself. Both run the BERT-shaped stand-in built with the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_main.h"
#include "handlers/embedding/local_embedding.h"
#include "inference/onnx_runtime.h"
#include "inference/ort_api.h"

namespace {

const std::string kModel = DOZEZAVIV_BENCH_MODELS_DIR "/sentence_standin.onnx";
const std::string kTokenizer = DOZEZAVIV_BENCH_TOKENIZER;
constexpr std::int64_t kTokens = 128;

// 126 words of the stand-in's vocabulary: with [CLS] and [SEP], 128 tokens.
std::string text_of_128_tokens() {
    std::string text;
    for (int i = 0; i < kTokens - 2; ++i) text += i % 2 == 0 ? "one " : "two ";
    return text;
}

void check(const OrtApi* api, OrtStatus* status) {
    if (status == nullptr) return;
    const std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    throw std::runtime_error(message);
}

void BM_LocalEmbedding128Tokens(benchmark::State& state) {
    handlers::embedding::LocalModelSettings settings;
    settings.local_model = kModel;
    settings.local_tokenizer = kTokenizer;
    settings.library_path = inference::library_beside_executable();
    settings.intra_op_threads = 1;
    handlers::embedding::LocalEmbedder embedder([&] { return settings; });
    const std::vector<std::string> texts{text_of_128_tokens()};
    if (!embedder.embed(texts)) throw std::runtime_error("the stand-in model did not build");
    for (auto _ : state) benchmark::DoNotOptimize(embedder.embed(texts));
}

void BM_DirectRun128Tokens(benchmark::State& state) {
    auto runtime = inference::load_runtime(inference::library_beside_executable());
    if (!runtime) throw std::runtime_error(runtime.error());
    const OrtApi* api = inference::ort_api(**runtime);
    OrtEnv* env = nullptr;
    check(api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env));
    OrtSessionOptions* options = nullptr;
    check(api, api->CreateSessionOptions(&options));
    check(api, api->SetIntraOpNumThreads(options, 1));
    check(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    OrtSession* session = nullptr;
    check(api, api->CreateSession(env, kModel.c_str(), options, &session));
    OrtMemoryInfo* memory = nullptr;
    check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    // The ids the tokenizer gives the same text: [CLS], "one"/"two" alternating, [SEP].
    std::vector<std::int64_t> ids{2};
    for (int i = 0; i < kTokens - 2; ++i) ids.push_back(i % 2 == 0 ? 55 : 56);
    ids.push_back(3);
    std::vector<std::int64_t> mask(kTokens, 1), types(kTokens, 0);
    const std::int64_t shape[] = {1, kTokens};
    OrtValue* inputs[3] = {};
    std::vector<std::int64_t>* data[3] = {&ids, &mask, &types};
    for (int i = 0; i < 3; ++i) {
        check(api, api->CreateTensorWithDataAsOrtValue(memory, data[i]->data(), data[i]->size() * sizeof(std::int64_t),
                                                       shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[i]));
    }
    const char* input_names[] = {"input_ids", "attention_mask", "token_type_ids"};
    const char* output_names[] = {"last_hidden_state"};
    for (auto _ : state) {
        OrtValue* output = nullptr;
        check(api, api->Run(session, nullptr, input_names, inputs, 3, output_names, 1, &output));
        float* hidden = nullptr;
        check(api, api->GetTensorMutableData(output, reinterpret_cast<void**>(&hidden)));
        benchmark::DoNotOptimize(hidden[0]);
        api->ReleaseValue(output);
    }
    for (OrtValue* input : inputs) api->ReleaseValue(input);
    api->ReleaseMemoryInfo(memory);
    api->ReleaseSession(session);
    api->ReleaseSessionOptions(options);
    api->ReleaseEnv(env);
}

BENCHMARK(BM_LocalEmbedding128Tokens);
BENCHMARK(BM_DirectRun128Tokens);
DZ_BENCH_ANCHOR(BM_LocalEmbedding128Tokens, BM_DirectRun128Tokens);

}  // namespace
