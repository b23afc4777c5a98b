// The local sentence model (see local_embedding.h).
#include "handlers/embedding/local_embedding.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "core/crypto.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "handlers/model_hub/hub_addresses.h"
#include "inference/onnx_runtime.h"
#include "inference/tokenizer.h"
#include "net/http_client.h"

namespace handlers::embedding {

namespace fs = std::filesystem;

// Turns texts into vectors of one fixed size with a sentence model run through ONNX Runtime. The
// first call with texts reads the settings, fetches files absent from the cache and builds
// tokenizer and session; later calls reuse them. Texts then go through in chunks: tokenized, run,
// averaged over their real tokens, normalised and fitted to the fixed size. One mutex covers
// building and running, so calls on one embedder take turns.
Vector fit_embedding_dimension(Vector values) {
    // Zero padding keeps a vector's length, but cutting a wider one, already normalised by pool,
    // can leave it shorter than 1.
    values.resize(kEmbeddingDimension, 0.0f);
    return values;
}

LocalModelSettings LocalModelSettings::from_environment() {
    namespace settings = core::settings;
    // The members' initial values serve as the fallbacks below, so an unset variable keeps the
    // built-in choice.
    LocalModelSettings s;
    s.hub_url = model_hub::HubSettings::from_environment().base_url;
    s.repository = settings::text("DOZEZAVIV_EMBEDDING_MODEL_REPO", s.repository);
    s.model_file = settings::text("DOZEZAVIV_EMBEDDING_MODEL_FILE", s.model_file);
    s.tokenizer_file = settings::text("DOZEZAVIV_EMBEDDING_TOKENIZER_FILE", s.tokenizer_file);
    s.cache_dir = settings::text("DOZEZAVIV_EMBEDDING_CACHE_DIR", s.cache_dir.string());
    // No fallback is given for the two sums; fetch compares a file only when it is passed one.
    s.model_sha256 = settings::text("DOZEZAVIV_EMBEDDING_MODEL_SHA256");
    s.tokenizer_sha256 = settings::text("DOZEZAVIV_EMBEDDING_TOKENIZER_SHA256");
    s.connect_timeout = settings::duration("DOZEZAVIV_EMBEDDING_CONNECT_TIMEOUT_MS", s.connect_timeout,
                                           std::chrono::milliseconds(1), std::chrono::milliseconds(300000));
    s.low_speed_time = settings::duration("DOZEZAVIV_EMBEDDING_LOW_SPEED_SECONDS", s.low_speed_time,
                                          std::chrono::seconds(1), std::chrono::seconds(3600));
    const auto inference_settings = inference::InferenceSettings::from_environment();
    s.library_path = inference_settings.library_path;
    s.intra_op_threads = inference_settings.intra_op_threads;
    return s;
}

fs::path cached_file(const LocalModelSettings& settings, const std::string& path) {
    std::string folder = settings.repository;
    // Makes one folder level of the repository: "org/model" becomes "org--model". The search
    // resumes two characters on, just past the inserted dashes.
    for (std::size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 2)) {
        folder.replace(at, 1, "--");
    }
    // relative_path drops a leading "/", which would otherwise make the join discard the cache
    // folder.
    return settings.cache_dir / folder / fs::path(path).relative_path();
}

namespace {

// High half first, in lower case: the byte 0xAF gives "af". fetch lowers the pinned sum to match.
std::string hex(const core::Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The SHA-256 of a file, read piece by piece into memory once (the model is tens of megabytes).
core::Result<std::string> file_sha256(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return core::fail("cannot read " + path.filename().string());
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    std::fclose(file);
    return hex(core::sha256(bytes));
}

// Fetches one file of the model's repository into the cache unless it is there. The body goes to
// "<name>.part" (removed on failure); with a pinned sum it is checked under "<name>.unverified"
// and only then takes its name, so a cut, stalled or wrong file never becomes the model.
core::Result<fs::path> fetch(const LocalModelSettings& settings, const std::string& path,
                             const std::optional<std::string>& sha256) {
    const fs::path target = cached_file(settings, path);
    std::error_code ec;
    // A file already under its final name is used without any request, so a filled cache needs no
    // network.
    if (fs::is_regular_file(target, ec)) return target;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return core::fail("cannot create the cache folder " + target.parent_path().string() + ": " + ec.message());
    net::Request request;
    request.url = model_hub::hub_file_url(settings.hub_url, settings.repository, path);
    request.follow_redirects = true;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.low_speed_time = settings.low_speed_time;
    net::DownloadOptions options;
    options.destination = sha256 ? fs::path(target.string() + ".unverified") : target;
    options.part_path = target.string() + ".part";
    options.remove_part_on_failure = true;
    core::print_line("Downloading " + path + " of the local embedding model");
    auto downloaded = net::download(request, options);
    if (!downloaded) return core::fail("downloading " + path + " failed: " + downloaded.error().cause);
    if (sha256) {
        auto sum = file_sha256(options.destination);
        // A file that cannot be read back counts as a mismatch. It is removed in both cases, so
        // the next attempt downloads it again.
        if (!sum || *sum != core::ascii_lower(*sha256)) {
            fs::remove(options.destination, ec);
            return core::fail(path + " does not have the expected SHA-256");
        }
        // Source and target share a folder, so the checked file appears under its final name in
        // one step.
        fs::rename(options.destination, target, ec);
        if (ec) {
            fs::remove(options.destination, ec);
            return core::fail("cannot store " + path + ": " + ec.message());
        }
    }
    return target;
}

}  // namespace

// Tokenizer and session belong together, as the ids of one index the vocabulary of the other. The
// flags record which optional inputs this session declares.
struct LocalEmbedder::Model {
    inference::Session session;
    inference::Tokenizer tokenizer;
    bool takes_type_ids = false;
    bool takes_mask = false;
};

// Keeps the function, not its result: settings are read when a build starts, and read again if
// that build failed.
LocalEmbedder::LocalEmbedder(std::function<LocalModelSettings()> settings) : settings_(std::move(settings)) {}
// Defined here because destroying the owned Model needs its complete type.
LocalEmbedder::~LocalEmbedder() = default;

int LocalEmbedder::builds_started() const {
    // The same mutex that embed holds, so this waits for a running build or batch. Failed builds
    // are counted too.
    std::lock_guard lock(mutex_);
    return builds_;
}

namespace {

struct Built {
    inference::Session session;
    inference::Tokenizer tokenizer;
};

core::Result<Built> build_model(const LocalModelSettings& settings) {
    // Loaded first, so a missing runtime library is reported before anything is downloaded.
    auto runtime = inference::load_runtime(settings.library_path);
    if (!runtime) return core::fail(runtime.error());
    // A local file is taken as given: neither the cache nor the pinned sum applies to it. The
    // model below follows the same rule.
    auto tokenizer_path = settings.local_tokenizer ? core::Result<fs::path>(*settings.local_tokenizer)
                                                   : fetch(settings, settings.tokenizer_file, settings.tokenizer_sha256);
    if (!tokenizer_path) return core::fail(tokenizer_path.error());
    auto model_path = settings.local_model ? core::Result<fs::path>(*settings.local_model)
                                           : fetch(settings, settings.model_file, settings.model_sha256);
    if (!model_path) return core::fail(model_path.error());
    auto tokenizer = inference::Tokenizer::from_file(*tokenizer_path);
    if (!tokenizer) return core::fail(tokenizer.error());
    auto session = inference::Session::open(**runtime, *model_path, settings.intra_op_threads);
    if (!session) return core::fail(session.error());
    return Built{std::move(*session), std::move(*tokenizer)};
}

// Mean of the rows of `hidden` [rows, columns, width] whose mask is 1, then L2-normalised.
std::vector<Vector> pool(const inference::Tensor& hidden, const inference::TokenBatch& batch) {
    const std::size_t width = hidden.shape.size() == 3 ? static_cast<std::size_t>(hidden.shape[2]) : 0;
    std::vector<Vector> vectors;
    for (std::size_t r = 0; r < batch.rows; ++r) {
        Vector sum(width, 0.0f);
        float count = 0.0f;
        for (std::size_t c = 0; c < batch.columns; ++c) {
            // Padding tokens are left out; counted in, they would make a text's vector depend on
            // the longest text of its chunk.
            if (batch.attention_mask[r * batch.columns + c] == 0) continue;
            // The tensor is one flat array: with 4 columns and width 3, row 1 and column 2 start
            // at (1 * 4 + 2) * 3 = 18.
            const float* row = hidden.floats.data() + (r * batch.columns + c) * width;
            for (std::size_t i = 0; i < width; ++i) sum[i] += row[i];
            count += 1.0f;
        }
        double norm = 0.0;
        for (float& value : sum) {
            // With no unmasked token the sum is all zeros; the floor avoids 0/0, and the vector
            // stays zero instead of turning into NaN.
            value /= std::max(count, 1e-9f);
            norm += static_cast<double>(value) * static_cast<double>(value);
        }
        // A mean of (3, 4) has norm 25, so the scale is 0.2 and the result (0.6, 0.8). A zero
        // vector keeps scale 1.
        const float scale = norm > 0.0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 1.0f;
        for (float& value : sum) value *= scale;
        vectors.push_back(fit_embedding_dimension(std::move(sum)));
    }
    return vectors;
}

}  // namespace

core::Result<std::vector<Vector>> LocalEmbedder::embed(const std::vector<std::string>& texts) {
    // Answered before locking, so an empty request neither waits nor loads the model.
    if (texts.empty()) return std::vector<Vector>{};
    std::lock_guard lock(mutex_);
    if (!model_) {
        ++builds_;
        auto built = build_model(settings_());
        // model_ is still null here, so the next call tries the build again.
        if (!built) return core::fail("Failed to initialize local embedding model: " + built.error());
        auto model = std::unique_ptr<Model>(new Model{std::move(built->session), std::move(built->tokenizer)});
        // ONNX Runtime refuses a run that names an input the model does not have, so the optional
        // ones are looked up once here.
        for (const std::string& name : model->session.input_names()) {
            if (name == "token_type_ids") model->takes_type_ids = true;
            if (name == "attention_mask") model->takes_mask = true;
        }
        model_ = std::move(model);
    }
    std::vector<Vector> vectors;
    try {
        // The last chunk may be shorter: with a batch size of 32, 70 texts would go as 32, 32 and
        // 6.
        for (std::size_t start = 0; start < texts.size(); start += kLocalBatchSize) {
            const std::size_t end = std::min(texts.size(), start + kLocalBatchSize);
            const std::vector<std::string> chunk(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                                 texts.begin() + static_cast<std::ptrdiff_t>(end));
            const inference::TokenBatch batch = model_->tokenizer.encode(chunk);
            const std::vector<std::int64_t> shape{static_cast<std::int64_t>(batch.rows),
                                                  static_cast<std::int64_t>(batch.columns)};
            std::vector<inference::NamedTensor> inputs{{"input_ids", inference::Tensor::of_ints(shape, batch.ids)}};
            if (model_->takes_mask) inputs.push_back({"attention_mask", inference::Tensor::of_ints(shape, batch.attention_mask)});
            if (model_->takes_type_ids) inputs.push_back({"token_type_ids", inference::Tensor::of_ints(shape, batch.type_ids)});
            auto out = model_->session.run(inputs, {"last_hidden_state"});
            // One failed chunk fails the whole call; vectors of earlier chunks are dropped, so a
            // caller never gets a partial list.
            if (!out) return core::fail("Failed to generate local embeddings: " + out.error());
            const inference::Tensor& hidden = out->front();
            // pool finds its floats from the batch's rows and columns, so a tensor of another
            // shape would send it past the data.
            if (hidden.type != inference::ElementType::float32 || hidden.shape.size() != 3 ||
                hidden.shape[0] != shape[0] || hidden.shape[1] != shape[1]) {
                return core::fail("Failed to generate local embeddings: last_hidden_state has an unexpected shape");
            }
            // Appended chunk by chunk, which keeps the vectors in the order of the texts.
            for (Vector& vector : pool(hidden, batch)) vectors.push_back(std::move(vector));
        }
    } catch (const std::exception& error) {
        return core::fail(std::string("Failed to generate local embeddings: ") + error.what());
    }
    if (vectors.empty()) return core::fail("Local embedding model returned empty vectors");
    return vectors;
}

core::Result<std::vector<Vector>> embed_texts_locally(const std::vector<std::string>& texts) {
    // Created on the first call, which C++ makes thread-safe, and kept until exit: callers of this
    // function share one model and its lock.
    static LocalEmbedder embedder;
    return embedder.embed(texts);
}

}  // namespace handlers::embedding
