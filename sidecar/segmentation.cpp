// The model driver of the background-removal program (see segmentation.h).
#include "sidecar/segmentation.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "inference/onnx_runtime.h"

namespace sidecar {

namespace {

// A float made into an unsigned 32-bit integer with saturation (NaN and negatives give 0).
std::uint32_t saturated_u32(float value) {
    if (!(value > 0.0f)) return 0;
    // 4294967296 is 2^32, the first float too large for the result; casting it or anything above
    // would be undefined.
    if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

struct InputShape {
    std::int64_t n, c, h, w;
};

// Reads the first input's shape and accepts only sizes known in advance, because
// process_dynamic_image allocates its buffer and resizes the picture from them.
core::Result<InputShape> model_input(const inference::Session& session) {
    if (session.input_names().empty()) return core::fail("Model has no input");
    const auto shape = session.input_shape(session.input_names().front());
    if (!shape || shape->size() != 4) return core::fail("Model input must have four fixed dimensions [N, C, H, W]");
    for (const std::int64_t dim : *shape) {
        if (dim <= 0) return core::fail("Model input must have four fixed dimensions [N, C, H, W]; it has a dynamic one");
    }
    const InputShape input{(*shape)[0], (*shape)[1], (*shape)[2], (*shape)[3]};
    // A pixel has four bytes, and the channel number is used as an offset into it; a fifth channel
    // would read the next pixel.
    if (input.c > 4) return core::fail("Model input has " + std::to_string(input.c) + " channels; at most 4 are fed");
    return input;
}

}  // namespace

// Maps 0 to 1 onto 0 to 255, cutting off the fraction: 0.5 gives 127.5 and so 127. Values outside
// the range are clamped and NaN becomes transparent, which also keeps the cast defined.
std::uint8_t alpha_of(float value) {
    const float scaled = value * 255.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<std::uint8_t>(scaled);
}

// The largest size with the picture's proportions that fits the model's input, never larger than
// the picture itself. For a 1024 x 1024 model, 2048 x 1024 has the ratios 0.5 and 1, so the scale
// is 0.5 and the result 1024 x 512; a 300 x 200 picture stays as it is.
Size fitted_size(std::uint32_t width, std::uint32_t height, std::int64_t model_width, std::int64_t model_height) {
    const float across = static_cast<float>(model_width) / static_cast<float>(width);
    const float down = static_cast<float>(model_height) / static_cast<float>(height);
    float scale = std::fmin(across, down);  // a NaN side gives the other
    // Written as a negation so that NaN, which fails every comparison, also ends as 1.
    if (!(scale < 1.0f)) scale = 1.0f;
    return Size{saturated_u32(static_cast<float>(width) * scale), saturated_u32(static_cast<float>(height) * scale)};
}

// Stretches the picture to the model's input size, runs the model, writes its mask into the alpha
// of that stretched copy and resizes the copy to fitted_size. That last step restores the
// proportions, but the colours have passed through the model's size, and a picture larger than the
// model's input comes back smaller.
core::Result<RgbaImage> process_dynamic_image(const inference::Session& session, const DecodedImage& image) {
    auto input = model_input(session);
    if (!input) return core::fail(input.error());
    if (session.output_names().empty()) return core::fail("Model has no output");
    auto rgba = to_rgba(image);
    if (!rgba) return core::fail(rgba.error());
    const auto model_w = static_cast<std::uint32_t>(input->w);
    const auto model_h = static_cast<std::uint32_t>(input->h);
    auto working = resize_triangle(*rgba, model_w, model_h);
    if (!working) return core::fail(working.error());

    const std::size_t plane = std::size_t(model_w) * model_h;
    // One float for each batch entry, channel and pixel, in the order N, C, H, W.
    std::vector<float> values(std::size_t(input->n) * std::size_t(input->c) * plane);
    std::size_t at = 0;
    for (std::int64_t n = 0; n < input->n; ++n) {
        for (std::int64_t c = 0; c < input->c; ++c) {
            for (std::size_t i = 0; i < plane; ++i) {
                // Turns interleaved bytes into separate channel planes. The factor is 1/256, so 0
                // becomes -0.5, 128 becomes 0 and 255 becomes 0.49609375. Each batch entry gets
                // the same picture.
                values[at++] = (static_cast<float>(working->pixels[i * 4 + std::size_t(c)]) - 128.0f) * 0.00390625f;
            }
        }
    }
    auto outputs = session.run({{session.input_names().front(),
                                 inference::Tensor::of_floats({input->n, input->c, input->h, input->w}, std::move(values))}},
                               {session.output_names().front()});
    if (!outputs) return core::fail(outputs.error());
    const inference::Tensor& mask = outputs->front();
    if (mask.type != inference::ElementType::float32) return core::fail("Model output must be 32-bit float");
    if (mask.shape.size() != 4) return core::fail("Model output must have four dimensions");
    const std::int64_t out_h = mask.shape[2];
    const std::int64_t out_w = mask.shape[3];
    // The mask is written into an image of the model's input size, so a larger one would run past
    // its rows or its end.
    if (!mask.floats.empty() && (out_h > input->h || out_w > input->w)) {
        return core::fail("Model output element at (" + std::to_string(out_w - 1) + ", " + std::to_string(out_h - 1) +
                          ") is outside " + std::to_string(input->w) + " x " + std::to_string(input->h));
    }
    for (std::size_t i = 0; i < mask.floats.size(); ++i) {
        // Positions wrap after each plane, so when the output holds several, the last one decides
        // the alpha. In a 4 x 2 mask, element 9 lands on x = 1, y = 0, just like element 1.
        const std::size_t x = i % std::size_t(out_w);
        const std::size_t y = (i / std::size_t(out_w)) % std::size_t(out_h);
        // Rows are model_w pixels apart in the image, whatever the mask's width; the 3 picks the
        // alpha byte.
        working->pixels[(y * model_w + x) * 4 + 3] = alpha_of(mask.floats[i]);
    }
    const Size target = fitted_size(rgba->width, rgba->height, input->w, input->h);
    return resize_triangle(*working, target.width, target.height);
}

// Returns the same picture it saved, so that the caller can crop it without reading the file back.
core::Result<RgbaImage> process_image(const inference::Session& session, const std::filesystem::path& input,
                                      const std::filesystem::path& output) {
    auto decoded = decode_file(input);
    if (!decoded) return core::fail(decoded.error());
    auto result = process_dynamic_image(session, *decoded);
    if (!result) return core::fail(result.error());
    if (auto saved = save_image(*result, output); !saved) return core::fail(saved.error());
    return result;
}

// Finds the smallest rectangle around all pixels whose alpha is strictly above the threshold; its
// edges are inclusive. With a threshold of 255 no pixel qualifies.
std::optional<Bounds> find_alpha_bounds(const RgbaImage& image, std::uint8_t threshold) {
    // The minimums start at the top and the maximums at 0, so the first match sets all four. If
    // none comes, the minimums stay above the maximums, which the test after the loops recognises.
    std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t min_y = min_x;
    std::uint32_t max_x = 0;
    std::uint32_t max_y = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.at(x, y)[3] <= threshold) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    if (max_x >= min_x && max_y >= min_y) return Bounds{min_x, min_y, max_x, max_y};
    std::printf("found NONE (%u, %u, %u, %u)\n", min_x, min_y, max_x, max_y);
    std::fflush(stdout);
    return std::nullopt;
}

// Turns inclusive edges into a position and a size, hence the + 1: columns 10 to 19 are 10 wide.
// Left and top are limited first, so that the subtractions from the image's sides can't wrap below
// zero.
CropBox crop_box(const RgbaImage& image, const Bounds& bounds) {
    CropBox box;
    box.left = std::min(bounds.min_x, image.width);
    box.top = std::min(bounds.min_y, image.height);
    box.width = std::min(bounds.max_x - bounds.min_x + 1, image.width - box.left);
    box.height = std::min(bounds.max_y - bounds.min_y + 1, image.height - box.top);
    return box;
}

}  // namespace sidecar
