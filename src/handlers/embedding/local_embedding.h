// Text embedding with the local sentence model (all-MiniLM-L6-v2 in ONNX form): its model and
// tokenizer files are fetched once from the model-hosting site into a cache folder, the model is
// built once per process behind one mutex and every text becomes 384 unit-length floats (the
// model's last hidden state averaged over the attention mask, then L2-normalised).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace handlers::embedding {

inline constexpr std::size_t kEmbeddingDimension = 384;
inline constexpr std::size_t kLocalBatchSize = 64;
inline constexpr const char* kLocalModelLabel = "sprig/all-MiniLM-L6-v2";

using Vector = std::vector<float>;

// A longer list cut to its first 384 numbers, a shorter one padded with 0.0 at the end.
Vector fit_embedding_dimension(Vector values);

struct LocalModelSettings {
    std::string hub_url;  // DOZEZAVIV_MODEL_HUB_URL (see model_hub/hub_addresses.h)
    // DOZEZAVIV_EMBEDDING_MODEL_REPO, DOZEZAVIV_EMBEDDING_MODEL_FILE, DOZEZAVIV_EMBEDDING_TOKENIZER_FILE:
    // where on the site the model and its tokenizer are.
    std::string repository = "sentence-transformers/all-MiniLM-L6-v2";
    std::string model_file = "onnx/model.onnx";
    std::string tokenizer_file = "tokenizer.json";
    // DOZEZAVIV_EMBEDDING_CACHE_DIR: the cache folder (relative: to the working folder).
    std::filesystem::path cache_dir = ".embedding_models";
    // DOZEZAVIV_EMBEDDING_MODEL_SHA256, DOZEZAVIV_EMBEDDING_TOKENIZER_SHA256: when set (64 hex
    // digits), a fetched file must have this SHA-256 before it takes its name.
    std::optional<std::string> model_sha256;
    std::optional<std::string> tokenizer_sha256;
    // DOZEZAVIV_EMBEDDING_CONNECT_TIMEOUT_MS, DOZEZAVIV_EMBEDDING_LOW_SPEED_SECONDS: a dead or
    // silent site gives up within these, so callers waiting on the build are not held.
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::seconds low_speed_time{30};
    // Files on this machine used instead of fetching (developer tools and benchmarks; not settings).
    std::optional<std::filesystem::path> local_model;
    std::optional<std::filesystem::path> local_tokenizer;
    std::filesystem::path library_path;  // the ONNX Runtime (inference settings)
    int intra_op_threads = 0;

    static LocalModelSettings from_environment();
};

// The files of the local model in the cache: cache/<owner>--<name>/<path>.
std::filesystem::path cached_file(const LocalModelSettings& settings, const std::string& path);

// A local sentence model, built on first use from the settings `settings` gives at that moment. One
// mutex guards the build and every use, so concurrent first callers wait for one build; a failed
// build is not kept, and the next call builds again.
class LocalEmbedder {
public:
    explicit LocalEmbedder(std::function<LocalModelSettings()> settings = &LocalModelSettings::from_environment);
    ~LocalEmbedder();
    LocalEmbedder(const LocalEmbedder&) = delete;
    LocalEmbedder& operator=(const LocalEmbedder&) = delete;

    // One fitted vector per text, in input order; an empty list answers at once without building.
    // Failures: "Failed to initialize local embedding model: " + cause; "Failed to generate local
    // embeddings: " + cause; "Local embedding model returned empty vectors".
    core::Result<std::vector<Vector>> embed(const std::vector<std::string>& texts);
    // How many builds were started, failed ones included.
    int builds_started() const;

private:
    struct Model;
    std::function<LocalModelSettings()> settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<Model> model_;
    int builds_ = 0;
};

// The process's one local model (embed_texts_locally in the design).
core::Result<std::vector<Vector>> embed_texts_locally(const std::vector<std::string>& texts);

}  // namespace handlers::embedding
