/*
 * Finds where in a picture a model sees text and reports the positions as plain lines, not the
 * words themselves. extract_image_text settles the path, fetches the model if it is absent, opens
 * a session, scales the picture to a fixed square and hands both to run_text_detection, which
 * builds the grey input and passes the model's map to text_report. The address decoding and the
 * download settings also serve background removal.
 */
#include "handlers/vision/text_detection.h"

#include <iostream>
#include <system_error>
#include <vector>

#include "codecs/codec_table.h"
#include "core/settings.h"
#include "core/text.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/model_hub/hub_addresses.h"
#include "handlers/vision/vision_files.h"
#include "inference/onnx_runtime.h"
#include "net/http_client.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

namespace handlers::vision {

namespace {

constexpr std::string_view kTextModelRepository = "dozezaviv/onnxtr-linknet-resnet18";
constexpr std::size_t kMapSize = static_cast<std::size_t>(kDetectionSide) * kDetectionSide;

// One run of text pixels in one row; first and last both lie inside the run.
struct Line {
    int y = 0;
    int first = 0;
    int last = 0;
};

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

core::Result<std::string> ensure_text_model(const fs::path& model) {
    std::error_code error;
    // A file of this name counts as ready without a look at its contents, so replacing the model
    // means removing the file first.
    if (fs::exists(model, error)) return model.string();
    const VisionModelSettings settings = VisionModelSettings::from_environment();
    std::cout << "Downloading LinkNet ResNet18 model for text extraction..." << std::endl;
    fs::create_directories(model.parent_path(), error);
    if (error) return std::unexpected("Failed to create model directory: " + error.message());
    auto fetched = download_model(model_hub::hub_file_url(settings.hub_url, kTextModelRepository, "model.onnx"),
                                  model, settings, {});
    if (!fetched) {
        switch (fetched.error().kind) {
            case net::FailureKind::status:
                return std::unexpected("Failed to download compatible model");
            case net::FailureKind::body:
            case net::FailureKind::cancelled:
                return std::unexpected("Failed to read model data: " + fetched.error().cause);
            case net::FailureKind::file:
                return std::unexpected("Failed to write model file: " + fetched.error().cause);
            default:
                return std::unexpected("Failed to download model: " + fetched.error().cause);
        }
    }
    std::cout << "LinkNet ResNet18 text extraction model downloaded successfully" << std::endl;
    return model.string();
}

core::Result<std::string> run_text_detection(const inference::Session& session, const ::codecs::Pixels& pixels) {
    std::vector<float> grey(kMapSize);
    // The loop below reads three bytes for each cell without further checks, so a picture of
    // another size or band count has to stop here.
    if (pixels.bands != 3 || pixels.data.size() != kMapSize * 3) {
        return std::unexpected(std::string("Failed to create input tensor: the picture is not 1024 x 1024 RGB"));
    }
    const auto* rgb = reinterpret_cast<const unsigned char*>(pixels.data.data());
    for (std::size_t i = 0; i < kMapSize; ++i) {
        const float r = rgb[i * 3];
        const float g = rgb[i * 3 + 1];
        const float b = rgb[i * 3 + 2];
        // The three weights add up to 1 and the division by 255 brings the result into 0 to 1:
        // pure red (255, 0, 0) becomes 0.299, white about 1.
        const float sum = r * 0.299F + g * 0.587F;
        grey[i] = (sum + b * 0.114F) / 255.0F;
    }
    if (session.input_names().empty() || session.output_names().empty()) {
        return std::unexpected(std::string("Failed to get output: the model has no input or no output"));
    }
    std::vector<inference::NamedTensor> inputs;
    inputs.push_back({session.input_names()[0],
                      inference::Tensor::of_floats({1, 1, kDetectionSide, kDetectionSide}, std::move(grey))});
    auto outputs = session.run(inputs, {session.output_names()[0]});
    if (!outputs) return std::unexpected("Failed to run inference: " + outputs.error());
    if (outputs->empty()) return std::unexpected(std::string("Failed to get output: no output"));
    const inference::Tensor& map = (*outputs)[0];
    // text_report indexes the map without checking its length, so fewer than kMapSize values must
    // not get past this test.
    if (map.type != inference::ElementType::float32 || map.shape.size() != 1 || map.floats.size() < kMapSize) {
        return std::unexpected("Failed to get output: " + shape_text(map.shape));
    }
    return text_report(map.floats);
}

}  // namespace

// Host, connect timeout and stall limit are taken from the hub's settings, so a change there also
// reaches these downloads; the size limit has its own variable.
VisionModelSettings VisionModelSettings::from_environment() {
    const auto hub = model_hub::HubSettings::from_environment();
    VisionModelSettings settings;
    settings.hub_url = hub.base_url;
    settings.connect_timeout = hub.connect_timeout;
    settings.stall_limit = hub.stall_limit;
    settings.max_model_bytes = core::settings::whole_number("DOZEZAVIV_VISION_MODEL_MAX_BYTES",
                                                            settings.max_model_bytes, 1);
    return settings;
}

// Needs at least kDetectionSide squared values in row order. Rows are cut into runs above 0.5, and
// neighbouring rows with text form one region, closed by the first row without any. Text side by
// side in the same rows therefore shares a region: runs at x=10-19 and x=50-59 in row 5 give two
// lines of one region.
std::string text_report(std::span<const float> map) {
    std::vector<std::vector<Line>> regions;
    std::vector<Line> open;
    for (int y = 0; y < kDetectionSide; ++y) {
        bool text_row = false;
        int run_start = -1;
        for (int x = 0; x < kDetectionSide; ++x) {
            // NaN compares false, so it is never text.
            const bool text = map[static_cast<std::size_t>(y) * kDetectionSide + x] > 0.5F;
            if (text) {
                if (run_start < 0) run_start = x;
                text_row = true;
            } else if (run_start >= 0) {
                open.push_back({y, run_start, x - 1});
                run_start = -1;
            }
        }
        // A run that reaches the right edge meets no pixel to end it, so it is closed here; the
        // check after the row loop does the same for a region that reaches the bottom row.
        if (run_start >= 0) open.push_back({y, run_start, kDetectionSide - 1});
        if (!text_row && !open.empty()) regions.push_back(std::exchange(open, {}));
    }
    if (!open.empty()) regions.push_back(std::move(open));
    if (regions.empty()) return "No text detected in image";
    std::string report;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (!report.empty()) report += "\n\n";
        report += "Text Region " + std::to_string(i + 1) + ":\n";
        for (const Line& line : regions[i]) {
            report += "Line at y=" + std::to_string(line.y) + ": x=" + std::to_string(line.first) + "-" +
                      std::to_string(line.last) + " (" + std::to_string(line.last - line.first) + " pixels wide)\n";
        }
    }
    return report;
}

// An empty optional means the text does not start with the asset prefix, which is not an error.
// Escapes are decoded once, so "%2520" becomes "%20", not a space.
std::optional<core::Result<std::string>> decode_asset_address(std::string_view reference) {
    const std::string prefix = local_asset_prefix();
    if (!reference.starts_with(prefix)) return std::nullopt;
    std::string rest;
    for (std::size_t at = 0; at < reference.size();) {
        if (reference.substr(at).starts_with(prefix)) {
            at += prefix.size();
        } else {
            rest += reference[at++];
        }
    }
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // An escape needs two hex digits after the sign: "%20" gives 2 * 16 + 0 = 32, a space,
        // while "%4" at the end or "%zz" stays as written.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    // Checked on the whole result, because one character can span several escapes: "%C3%A9" is
    // valid only once both bytes are joined.
    if (!core::is_valid_utf8(decoded)) {
        return core::Result<std::string>(std::unexpected(std::string("Failed to decode path: invalid utf-8 sequence")));
    }
    return core::Result<std::string>(decoded);
}

core::Result<std::string> extract_image_text(std::string_view reference, const platform::AppHandle& app) {
    std::cout << "Processing PDF: " << reference << std::endl;
    std::string image(reference);
    // Only a decoded address is tested for existence here; another reference is used as given, and
    // a missing file shows up when open_pixels fails.
    if (auto decoded = decode_asset_address(reference)) {
        if (!*decoded) return std::unexpected(decoded->error());
        image = **decoded;
        std::cout << "Decoded path: " << image << std::endl;
        std::error_code error;
        if (!fs::exists(image, error)) return std::unexpected("File not found at path: " + image);
    }
    std::cout << "Processing image: " << image << std::endl;
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to resolve app data directory"));
    const fs::path model = *data / "user" / "resources" / "linknet_text_extraction.onnx";
    if (auto ready = ensure_text_model(model); !ready) return std::unexpected(ready.error());

    const auto settings = inference::InferenceSettings::from_environment();
    auto runtime = inference::load_runtime(settings.library_path);
    if (!runtime) {
        return std::unexpected("Failed to initialize text detection model: Failed to load model: " + runtime.error());
    }
    auto session = inference::Session::open(**runtime, model, settings.intra_op_threads);
    if (!session) {
        return std::unexpected("Failed to initialize text detection model: Failed to load model: " + session.error());
    }
    // The size and the three bands are what run_text_detection insists on. Positions in the report
    // count in this scaled square, not in the picture's own pixels.
    auto pixels = open_pixels(image, {kDetectionSide, kDetectionSide}, 3);
    if (!pixels) return std::unexpected("Failed to open image: " + pixels.error());
    return run_text_detection(*session, *pixels);
}

}  // namespace handlers::vision
