// Saving a generated picture: `save_base64_image` of a 2048 x 2048 RGB PNG through the headless
// app (base64 decode, full decode and PNG encode through the codecs module, the atomic write, the
// image-tree entry and the record), beside decoding and encoding the same PNG with libvips alone.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bench_app.h"
#include "bench_main.h"
#include "core/base64.h"
#include "main/headless_app.h"

namespace {

constexpr int kSide = 2048;

// A photo-like picture: a gradient under noise, so the PNG does not shrink to nothing.
const std::string& picture_png() {
    static const std::string png = [] {
        std::string out;
        if (VIPS_INIT("dozezaviv-bench") != 0) return out;
        VipsImage* noise = nullptr;
        VipsImage* xyz = nullptr;
        VipsImage* sum = nullptr;
        VipsImage* rgb = nullptr;
        VipsImage* bytes = nullptr;
        vips_gaussnoise(&noise, kSide, kSide, "sigma", 20.0, "mean", 0.0, nullptr);
        vips_xyz(&xyz, kSide, kSide, nullptr);
        vips_add(xyz, noise, &sum, nullptr);  // two bands: x and y, each with noise
        vips_bandjoin_const1(sum, &rgb, 128.0, nullptr);
        vips_cast(rgb, &bytes, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr);
        VipsImage* tagged = nullptr;
        vips_copy(bytes, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        void* data = nullptr;
        size_t length = 0;
        if (vips_image_write_to_buffer(tagged, ".png", &data, &length, nullptr) == 0) {
            out.assign(static_cast<const char*>(data), length);
            g_free(data);
        }
        for (VipsImage* image : {noise, xyz, sum, rgb, bytes, tagged}) g_object_unref(image);
        return out;
    }();
    return png;
}

void BM_SaveBase64Image2048(benchmark::State& state) {
    app::HeadlessApp& application = bench::headless_app();
    const core::Json args{{"filename", "bench.png"},
                          {"base64Data", core::base64_encode(picture_png())},
                          {"prompt", "a red fox in snow"},
                          {"typeField", "bench"}};
    for (auto _ : state) {
        core::Result<core::Json> saved = application.invoke("save_base64_image", args);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveBase64Image2048)->Unit(benchmark::kMillisecond);

void BM_DecodeAndEncodePngWithLibvips(benchmark::State& state) {
    const std::string& png = picture_png();
    for (auto _ : state) {
        VipsImage* image = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
        VipsImage* memory = image != nullptr ? vips_image_copy_memory(image) : nullptr;
        void* data = nullptr;
        size_t length = 0;
        const bool done = memory != nullptr && vips_image_write_to_buffer(memory, ".png", &data, &length, nullptr) == 0;
        g_free(data);
        if (memory != nullptr) g_object_unref(memory);
        if (image != nullptr) g_object_unref(image);
        if (!done) {
            state.SkipWithError("libvips failed");
            break;
        }
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_DecodeAndEncodePngWithLibvips)->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_SaveBase64Image2048, BM_DecodeAndEncodePngWithLibvips);

}  // namespace
