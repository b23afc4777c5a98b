// The local sentence model on the real ONNX Runtime with a BERT-shaped stand-in model and a small
// tokenizer, fetched from a fake model-hosting site on loopback into a temp cache folder.
#include "handlers/embedding/local_embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/json.h"
#include "core/whole_file.h"
#include "fakes/hub_fake.h"
#include "inference/onnx_runtime.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using handlers::embedding::LocalEmbedder;
using handlers::embedding::LocalModelSettings;

const std::string kRepo = "sentence-transformers/all-MiniLM-L6-v2";
// Errors from building the model begin with this text, followed by the cause; the failure tests
// below append the cause they expect.
const std::string kInitFailed = "Failed to initialize local embedding model: ";

std::string model_bytes() { return *core::read_whole_file(fs::path(DOZEZAVIV_TEST_MODELS_DIR) / "sentence_standin.onnx"); }
std::string tokenizer_bytes() {
    return *core::read_text_file(fs::path(DOZEZAVIV_INFERENCE_TEST_DATA) / "tokenizer.json");
}

// Lower-case hex with the high half of each byte first, so 0xAB becomes "ab". This is the form in
// which the sums are pinned in the settings.
std::string hex_sha256(const std::string& bytes) {
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (std::uint8_t b : core::sha256(bytes)) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class LocalEmbedding : public ::testing::Test {
protected:
    // By default the hub serves a working model and tokenizer. A test that needs another reply
    // puts the same file name again before the first embed call.
    void SetUp() override {
        hub.put(kRepo, "onnx/model.onnx", {model_bytes()});
        hub.put(kRepo, "tokenizer.json", {tokenizer_bytes()});
    }

    // The cache folder belongs to the fixture, so each test starts with nothing downloaded. The
    // timeouts are short so that a dead connection ends a test in seconds.
    LocalModelSettings settings_for(const std::string& hub_url) const {
        LocalModelSettings s;
        s.hub_url = hub_url;
        s.cache_dir = cache.path();
        s.library_path = inference::library_beside_executable();
        s.connect_timeout = std::chrono::milliseconds(2000);
        s.low_speed_time = std::chrono::seconds(1);
        return s;
    }

    // Every file left in the cache, as paths relative to it.
    std::vector<std::string> cached_files() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(cache.path()))
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), cache.path()).string());
        // Directory iteration has no fixed order, so the list is sorted before it is compared.
        std::sort(files.begin(), files.end());
        return files;
    }

    testkit::TempDir cache;
    testkit::FakeHub hub;
};

core::Json expected_standin() {
    auto text = core::read_text_file(fs::path(DOZEZAVIV_TEST_MODELS_DIR) / "expected.json");
    return core::parse_json(*text)->at("standin");
}

TEST_F(LocalEmbedding, ProcessModelAgreesWithNumpyMeanPoolingOverTheMask) {
    // embed_texts_locally takes no settings, so these three variables carry them. They must be set
    // before the first call that builds the model.
    testkit::ScopedEnv hub_url("DOZEZAVIV_MODEL_HUB_URL", hub.base_url());
    testkit::ScopedEnv cache_dir("DOZEZAVIV_EMBEDDING_CACHE_DIR", cache.path().string());
    testkit::ScopedEnv library("DOZEZAVIV_ONNXRUNTIME_PATH", inference::library_beside_executable().string());
    // This has to come before the real call: once the model has been fetched, the hub's request
    // list is no longer empty and could not show that an empty list builds nothing.
    auto none = handlers::embedding::embed_texts_locally({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(hub.requests().empty()) << "an empty list builds nothing";

    auto vectors = handlers::embedding::embed_texts_locally({"Hello, world.", "World!"});
    ASSERT_TRUE(vectors) << vectors.error();
    const auto pooled = expected_standin().at("pooled").get<std::vector<std::vector<float>>>();
    ASSERT_EQ(vectors->size(), 2u);
    // Row order must follow the order of the input texts. Each value is compared with the stored
    // reference, and each vector must also have length 1.
    for (std::size_t row = 0; row < 2; ++row) {
        ASSERT_EQ((*vectors)[row].size(), 384u);
        double norm = 0;
        for (std::size_t i = 0; i < 384; ++i) {
            EXPECT_NEAR((*vectors)[row][i], pooled[row][i], 1e-5) << row << "," << i;
            // Widening to double before the multiplication keeps the rounding of 384 summed
            // squares well below the tolerance.
            norm += double((*vectors)[row][i]) * double((*vectors)[row][i]);
        }
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    // The slash in the repository name turns into "--", while the onnx/ subfolder of the file is
    // kept. Comparing the full list also shows that no temporary download file stays behind.
    EXPECT_EQ(cached_files(), (std::vector<std::string>{"sentence-transformers--all-MiniLM-L6-v2/onnx/model.onnx",
                                                        "sentence-transformers--all-MiniLM-L6-v2/tokenizer.json"}));
}

TEST_F(LocalEmbedding, FetchesIntoTheCacheOnceWithPinnedSums) {
    LocalModelSettings s = settings_for(hub.base_url());
    s.model_sha256 = hex_sha256(model_bytes());
    s.tokenizer_sha256 = hex_sha256(tokenizer_bytes());
    // The embedder gets its settings through a function that captures s by reference, so s must
    // live at least as long as the embedder.
    LocalEmbedder first([&] { return s; });
    ASSERT_TRUE(first.embed({"hello"}));
    // A second embedder has no model in memory and must take it from the shared cache folder. That
    // is why the hub still counts a single request for each file.
    LocalEmbedder second([&] { return s; });
    ASSERT_TRUE(second.embed({"hello", "world"}));
    EXPECT_EQ(hub.requests_for("/" + kRepo + "/resolve/main/onnx/model.onnx"), 1u);
    EXPECT_EQ(hub.requests_for("/" + kRepo + "/resolve/main/tokenizer.json"), 1u);
}

TEST_F(LocalEmbedding, BrokenFetchesFailTheBuildAndLeaveNoModelFile) {
    const std::string model = model_bytes();
    struct Case {
        const char* name;
        // Each case picks the address to fetch from. It may alter the fake hub or create a raw
        // server in the second argument, which the loop owns so that the server is alive while
        // embed runs.
        std::function<std::string(testkit::FakeHub&, std::unique_ptr<testkit::RawHttpServer>&)> hub_url;
        // nullopt means that no sum is pinned for the model.
        std::optional<std::string> model_sha256;
        std::string cause;
    };
    const Case cases[] = {
        {"sum mismatch", [](testkit::FakeHub& h, auto&) { return h.base_url(); }, std::string(64, '0'),
         "onnx/model.onnx does not have the expected SHA-256"},
        {"not found",
         [](testkit::FakeHub& h, auto&) {
             h.put(kRepo, "onnx/model.onnx", {"missing", 404});
             return h.base_url();
         },
         std::nullopt, "downloading onnx/model.onnx failed: 404 Not Found"},
        {"cut body",
         [&](testkit::FakeHub&, auto& raw) {
             // The reply announces the full model size but carries only 1000 bytes; the last
             // argument separates the cut body from the stalled one. This server gives the same
             // broken reply to every request, and the expected cause names tokenizer.json, so the
             // tokenizer is the file fetched first.
             raw = std::make_unique<testkit::RawHttpServer>(testkit::broken_hub_reply(model, model.size(), 1000, false));
             return raw->base_url();
         },
         std::nullopt, "downloading tokenizer.json failed: "},
        {"stalled body",
         [&](testkit::FakeHub&, auto& raw) {
             raw = std::make_unique<testkit::RawHttpServer>(testkit::broken_hub_reply(model, model.size(), 1000, true));
             return raw->base_url();
         },
         std::nullopt, "downloading tokenizer.json failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and hub are new for each case: one case replaces the model reply with a 404, and
        // a tokenizer cached by an earlier case would hide the failures expected in the last two.
        testkit::TempDir folder;
        testkit::FakeHub site;
        site.put(kRepo, "onnx/model.onnx", {model});
        site.put(kRepo, "tokenizer.json", {tokenizer_bytes()});
        std::unique_ptr<testkit::RawHttpServer> raw;
        LocalModelSettings s = settings_for(c.hub_url(site, raw));
        s.cache_dir = folder.path();
        s.model_sha256 = c.model_sha256;
        LocalEmbedder embedder([&] { return s; });
        const auto started = std::chrono::steady_clock::now();
        auto vectors = embedder.embed({"hello"});
        ASSERT_FALSE(vectors);
        EXPECT_TRUE(vectors.error().starts_with(kInitFailed + c.cause)) << vectors.error();
        // The stalled body would otherwise hang. The low-speed limit of one second has to end it,
        // and 20 seconds leaves ample room for slow machines.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_FALSE(fs::exists(handlers::embedding::cached_file(s, "onnx/model.onnx")));
        // Besides the final path, no file whose name starts with model.onnx may remain anywhere,
        // which covers partial downloads under a longer name. A tokenizer that was fetched
        // completely may stay.
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("model.onnx")) << entry.path();
        }
    }
}

TEST_F(LocalEmbedding, ABodyWithoutContentLengthIsFetched) {
    hub.put(kRepo, "onnx/model.onnx", {model_bytes(), 200, false});
    LocalModelSettings s = settings_for(hub.base_url());
    // Without a declared length the client cannot tell by size that the body is complete, so the
    // pinned sum proves it.
    s.model_sha256 = hex_sha256(model_bytes());
    LocalEmbedder embedder([&] { return s; });
    auto vectors = embedder.embed({"hello"});
    ASSERT_TRUE(vectors) << vectors.error();
}

TEST_F(LocalEmbedding, MissingRuntimeFailsWithTheLoadersCause) {
    LocalModelSettings s = settings_for(hub.base_url());
    // The path lies in a folder that was never created, so loading must fail.
    s.library_path = cache.path() / "lib" / "libonnxruntime.so.1";
    LocalEmbedder embedder([&] { return s; });
    auto vectors = embedder.embed({"hello"});
    ASSERT_FALSE(vectors);
    EXPECT_TRUE(vectors.error().starts_with(kInitFailed + "ONNX Runtime could not be loaded: ")) << vectors.error();
    // The runtime is loaded before anything is downloaded, so a missing library costs no request.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LocalEmbedding, ConcurrentFirstCallersShareOneBuild) {
    LocalModelSettings s = settings_for(hub.base_url());
    LocalEmbedder embedder([&] { return s; });
    // Both slots exist before the threads start and each thread writes only its own, so the vector
    // needs no lock; the results are read after both joins.
    std::vector<core::Result<std::vector<handlers::embedding::Vector>>> results(2);
    std::thread a([&] { results[0] = embedder.embed({"hello"}); });
    std::thread b([&] { results[1] = embedder.embed({"world"}); });
    a.join();
    b.join();
    ASSERT_TRUE(results[0]) << results[0].error();
    ASSERT_TRUE(results[1]) << results[1].error();
    // One build is expected whichever thread comes first: the other either waits for it or finds
    // it finished.
    EXPECT_EQ(embedder.builds_started(), 1);
    EXPECT_EQ(hub.requests_for("/" + kRepo + "/resolve/main/onnx/model.onnx"), 1u);
}

TEST_F(LocalEmbedding, AFailedBuildIsTriedAgainOnTheNextCall) {
    // The hub answers 503 for the model at first; the second put replaces that reply with the real
    // file.
    hub.put(kRepo, "onnx/model.onnx", {"gone", 503});
    LocalModelSettings s = settings_for(hub.base_url());
    LocalEmbedder embedder([&] { return s; });
    auto first = embedder.embed({"hello"});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), kInitFailed + "downloading onnx/model.onnx failed: 503 Service Unavailable");
    hub.put(kRepo, "onnx/model.onnx", {model_bytes()});
    auto second = embedder.embed({"hello"});
    ASSERT_TRUE(second) << second.error();
    // The failed build counts as started, and the next call starts a new one, so the error is not
    // kept for later callers.
    EXPECT_EQ(embedder.builds_started(), 2);
}

TEST(FitEmbeddingDimension, CutsAndPadsTo384) {
    EXPECT_EQ(handlers::embedding::fit_embedding_dimension(std::vector<float>(1536, 1.0f)), std::vector<float>(384, 1.0f));
    auto padded = handlers::embedding::fit_embedding_dimension(std::vector<float>(100, 2.0f));
    ASSERT_EQ(padded.size(), 384u);
    // Index 99 is the last input value and 100 the first padded zero, so these two lines pin the
    // boundary exactly.
    EXPECT_EQ(padded[99], 2.0f);
    EXPECT_EQ(padded[100], 0.0f);
    EXPECT_EQ(padded[383], 0.0f);
}

}  // namespace
