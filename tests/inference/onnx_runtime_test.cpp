// The ONNX Runtime layer on the real 1.23.2 library: tiny models agree with numpy, a real voice
// model gives its known value, and libraries of another release or API level are refused.
#include "inference/onnx_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "inference_test_support.h"

namespace {

using inference::NamedTensor;
using inference::Session;
using inference::Tensor;

// The first dereference opens the result and the second the pointer-like value inside it. Throwing
// turns a failed load into a failure of the calling test that shows the loader's message.
inference::Runtime& runtime() {
    auto loaded = inference::load_runtime(inference::library_beside_executable());
    if (!loaded) throw std::runtime_error(loaded.error());
    return **loaded;
}

std::vector<float> floats_of(const core::Json& values) { return values.get<std::vector<float>>(); }

// Only the release prefix is compared, so any 1.23 patch passes here; the final dot keeps a
// version such as 1.230 out.
TEST(OnnxRuntime, LoadsTheReleaseBesideTheExecutable) {
    EXPECT_TRUE(inference::runtime_version(runtime()).starts_with("1.23.")) << inference::runtime_version(runtime());
}

TEST(OnnxRuntime, LinearModelAgreesWithNumpyForFixedAndDynamicBatches) {
    const core::Json expected = inference_test::expected_values().at("linear");
    struct Case {
        const char* model;
        const char* values;
        std::int64_t rows;
    };
    // The rows must match the stored arrays: with 2 rows, x holds 2 * 3 = 6 floats and y 2 * 4 =
    // 8.
    for (const Case& c : {Case{"linear_fixed.onnx", "fixed", 2}, Case{"linear_dynamic.onnx", "dynamic", 5}}) {
        SCOPED_TRACE(c.model);
        auto session = Session::open(runtime(), inference_test::models_dir() / c.model);
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(session->input_names(), std::vector<std::string>{"X"});
        EXPECT_EQ(session->output_names(), std::vector<std::string>{"Y"});
        const auto x = floats_of(expected.at(c.values).at("x"));
        auto out = session->run({{"X", Tensor::of_floats({c.rows, 3}, x)}}, {"Y"});
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{c.rows, 4}));
        const auto y = floats_of(expected.at(c.values).at("y"));
        // The sizes are compared first so that the loop below cannot index past the model's
        // output.
        ASSERT_EQ((*out)[0].floats.size(), y.size());
        // Float sums may differ in their last digits between numpy and the runtime, hence a
        // tolerance instead of equality.
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR((*out)[0].floats[i], y[i], 1e-5) << i;
    }
}

TEST(OnnxRuntime, WrongShapeAndMissingModelAreTheRuntimesErrors) {
    auto session = Session::open(runtime(), inference_test::models_dir() / "linear_fixed.onnx");
    ASSERT_TRUE(session);
    // Three values do fill a {1, 3} tensor, so only the batch size is wrong: this model ran with 2
    // rows in the test above.
    auto out = session->run({{"X", Tensor::of_floats({1, 3}, {1, 2, 3})}}, {"Y"});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("ONNX Runtime: ")) << out.error();
    auto missing = Session::open(runtime(), inference_test::models_dir() / "no_such_model.onnx");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("ONNX Runtime: ")) << missing.error();
}

TEST(OnnxRuntime, SileroVoiceModelGivesItsKnownValueOnSilence) {
    auto session = Session::open(runtime(), inference_test::vad_model());
    ASSERT_TRUE(session) << session.error();
    // Rank 0 means a scalar input, which must stay distinct from nullopt, the answer for a name
    // the model does not have.
    EXPECT_EQ(session->input_rank("sr"), 0u);
    EXPECT_EQ(session->input_rank("state"), 3u);
    EXPECT_EQ(session->input_rank("no_such_input"), std::nullopt);
    // Each shape must account for all its values: 1 * 512 = 512 and 2 * 1 * 128 = 256. An empty
    // shape is a scalar and holds exactly one value.
    std::vector<NamedTensor> inputs{
        {"input", Tensor::of_floats({1, 512}, std::vector<float>(512, 0.0f))},
        {"state", Tensor::of_floats({2, 1, 128}, std::vector<float>(256, 0.0f))},
        {"sr", Tensor::of_ints({}, {16000})},
    };
    // The results follow the order of the requested names, so index 0 is "output" and index 1 is
    // "stateN".
    auto out = session->run(inputs, {"output", "stateN"});
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ((*out)[0].floats.size(), 1u);
    EXPECT_NEAR((*out)[0].floats[0], 0.0443, 0.0005);
    // The returned state has the shape of the "state" input.
    EXPECT_EQ((*out)[1].shape, (std::vector<std::int64_t>{2, 1, 128}));
}

TEST(OnnxRuntime, RefusesAnotherReleaseAndAMissingApiLevel) {
    struct Case {
        std::filesystem::path library;
        std::uint32_t api;
        std::string error;
    };
    const std::filesystem::path fakes = DOZEZAVIV_FAKE_RUNTIMES_DIR;
    // The second library reports 1.23.9, which passes the release check, so its refusal has to
    // come from the API level. The third case asks the real library for a level it lacks, which
    // shows that the check does not depend on the fakes.
    const Case cases[] = {
        {fakes / "libdz_fake_runtime_1_22.so", 23, "ONNX Runtime 1.22.1 is not a 1.23 release"},
        {fakes / "libdz_fake_runtime_api_22.so", 23, "ONNX Runtime 1.23.9 does not offer API version 23"},
        {inference::library_beside_executable(), 99, "ONNX Runtime 1.23.2 does not offer API version 99"},
        {fakes / "no_such_library.so", 23, "ONNX Runtime could not be loaded: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library.string());
        auto loaded = inference::load_runtime(c.library, c.api);
        ASSERT_FALSE(loaded);
        // Only the start is compared, because the load failure goes on with further detail after
        // its colon.
        EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    }
}

}  // namespace
