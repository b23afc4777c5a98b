/*
 * Turns one picture into a PNG with a transparent background by running an outside program and
 * checking what it leaves behind. remove_image_background drives a fixed sequence: settle the
 * path, convert to PNG if needed, make sure the model file is there, run the sidecar, fix the
 * size, then record the result. Progress and the final asset path go out as events under the
 * caller's event name; the returned Result carries the path or the error text. Calls share the
 * model file on disk and the mutex around its download.
 */
#include "handlers/vision/background_removal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/process.h"
#include "core/settings.h"
#include "core/uuid.h"
#include "db/tables_assets.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/local_servers/server_process.h"
#include "handlers/model_hub/hub_addresses.h"
#include "handlers/model_hub/payload.h"
#include "handlers/vision/text_detection.h"
#include "handlers/vision/vision_files.h"
#include "net/http_client.h"
#include "platform/file_grants.h"
#include "platform/shell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace handlers::vision {

namespace {

constexpr std::string_view kEvent = "generate_vision_text_local";

void emit(const platform::AppHandle& app, const std::string& event, const std::string& message, const char* status) {
    model_hub::emit_payload(app, event, {message, status, std::string(kEvent)});
}

template <std::size_t N>
bool holds_any(std::string_view line, const std::array<std::string_view, N>& markers) {
    return std::ranges::any_of(markers, [&](std::string_view marker) { return line.find(marker) != line.npos; });
}

// Applied to both output streams by case-sensitive substring search. The bracketed entries are the
// tails of terminal colour codes, so a coloured log line is dropped even when it holds none of the
// words.
constexpr std::array<std::string_view, 10> kCommonNoise{
    "INFO", "DEBUG", "Successfully registered", "execution_providers", "apply_execution_providers",
    "CPUExecutionProvider", "CUDAExecutionProvider", "[2m", "[0m", "[32m"};
constexpr std::array<std::string_view, 8> kStdoutNoise{
    "Processed", "temp_", "\\", "/temp/", ".png in", " seconds", "AppData\\Roaming", "app.duzive.Product"};

std::string lower_ascii(std::string text) {
    // The cast matters: std::tolower is undefined for most negative values, which a plain char can
    // hold for bytes above 127, as in UTF-8 paths.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Brings the sidecar's result back to the input's size.
core::Result<void> restore_result_size(const fs::path& output, const fs::path& input, int width, int height) {
    std::error_code error;
    if (!fs::exists(output, error)) return {};
    auto result = open_pixels(output, {}, 4);
    if (!result) {
        std::cerr << "Warning: Failed to load processed image for quality check: " << result.error() << std::endl;
        return {};
    }
    // The input is opened again for its pixels, not just its size: they supply the colours when
    // the sidecar answered at another resolution. If it cannot be opened, the width and height
    // passed in serve as the fallback below.
    auto original = open_pixels(input, {}, 4);
    if (original) {
        std::cout << "Processed image dimensions: " << dims(result->width, result->height) << "\n"
                  << "Original image dimensions: " << dims(original->width, original->height) << std::endl;
        if (result->width == original->width && result->height == original->height) {
            if (auto saved = save_png(output, *result); !saved) {
                return std::unexpected("Failed to save final image: " + saved.error());
            }
            std::cout << "✅ Output dimensions match original, saved with maximum quality" << std::endl;
            return {};
        }
        std::cout << "Compositing mask onto original high-res image for quality preservation" << std::endl;
        // Opening with a target size scales the result to the original, so both have the same byte
        // count and one index fits both.
        auto mask = open_pixels(output, {original->width, original->height}, 4);
        if (!mask) return std::unexpected("Failed to save composited image: " + mask.error());
        ::codecs::Pixels composite = *original;
        // Pixels are four bytes with alpha last, so the walk starts at 3 and steps by 4: a 2 x 1
        // picture touches bytes 3 and 7. Colours stay those of the original; its own alpha is
        // replaced, not combined.
        for (std::size_t i = 3; i < composite.data.size(); i += 4) composite.data[i] = mask->data[i];
        if (auto saved = save_png(output, composite); !saved) {
            return std::unexpected("Failed to save composited image: " + saved.error());
        }
        std::cout << "✅ Successfully composited mask onto original high-res image" << std::endl;
        return {};
    }
    // Reached only when the input could not be reopened, so colours as well as alpha come from the
    // scaled sidecar result.
    if (result->width != width || result->height != height) {
        std::cout << "Upscaling processed image from " << dims(result->width, result->height) << " to "
                  << dims(width, height) << " using Lanczos3" << std::endl;
        auto upscaled = open_pixels(output, {width, height}, 4);
        if (!upscaled) return std::unexpected("Failed to save upscaled image: " + upscaled.error());
        if (auto saved = save_png(output, *upscaled); !saved) {
            return std::unexpected("Failed to save upscaled image: " + saved.error());
        }
        std::cout << "✅ Successfully upscaled image to original dimensions" << std::endl;
    }
    return {};
}

// Counts in units of 1024 x 1024 bytes with one decimal: 178257920 gives "170.0".
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::mutex& segmentation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

SegmentationSettings SegmentationSettings::from_environment() {
    SegmentationSettings settings;
    settings.second_mirror = core::settings::address("DOZEZAVIV_SEGMENTATION_MIRROR_2", settings.second_mirror);
    // The limits run from one second to 86400 seconds, which is one day. The bound holds for each
    // mirror, so two slow mirrors can take twice as long.
    settings.timeout = core::settings::duration("DOZEZAVIV_SEGMENTATION_TIMEOUT_S", settings.timeout,
                                                std::chrono::seconds(1), std::chrono::seconds(86'400));
    return settings;
}

core::Result<fs::path> resolve_image_path(const fs::path& data_dir, std::string_view image_url, bool decode_assets) {
    fs::path image;
    // Three outcomes share this value: empty means the text is not an asset address, an error
    // means it is one that cannot be decoded, and otherwise it holds the path. Hence the double
    // dereference below.
    auto decoded = decode_assets ? decode_asset_address(image_url) : std::nullopt;
    if (decoded) {
        if (!*decoded) return std::unexpected(decoded->error());
        image = **decoded;
        std::cout << "Decoded path: " << image.string() << std::endl;
    } else if (fs::path(image_url).is_absolute()) {
        image = fs::path(image_url);
    } else {
        // Called for its refusal alone; the path is built again below from the same two parts.
        // Absolute paths have left by the branch above, since joining one to data_dir would
        // discard data_dir.
        auto inside = platform::resolve_command_path(data_dir, nullptr, (data_dir / image_url).string());
        if (!inside) return std::unexpected(inside.error());
        image = data_dir / image_url;
    }
    std::error_code error;
    if (!fs::exists(image, error)) return std::unexpected("Image file not found at path: " + image.string());
    return image;
}

std::vector<fs::path> sidecar_candidates(const platform::AppHandle& app, std::string_view name) {
    const std::string with_triple = std::string(name) + "-" + std::string(local_servers::kTargetTriple);
    std::vector<fs::path> folders;
    if (auto resources = app.shell().resource_dir()) folders.push_back(*resources);
    std::error_code error;
    // This link exists on Linux; where it cannot be read, error is set and the executable's folder
    // is left out of the search.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.push_back(exe.parent_path());
    if (auto dev = core::settings::text("DOZEZAVIV_SIDECAR_DEV_DIR")) folders.push_back(fs::path(*dev) / "binaries");
    std::vector<fs::path> out;
    for (const fs::path& folder : folders) {
        out.push_back(folder / with_triple);
        out.push_back(folder / std::string(name));
    }
    return out;
}

core::Result<fs::path> find_sidecar_binary(const platform::AppHandle& app, std::string_view name) {
    const auto candidates = sidecar_candidates(app, name);
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) return candidate;
    }
    std::string list;
    for (const fs::path& candidate : candidates) {
        if (!list.empty()) list += ", ";
        list += "\"" + candidate.string() + "\"";
    }
    return std::unexpected("Sidecar binary " + std::string(name) + " not found. Searched: [" + list + "]");
}

// Returns early when the file exists, without looking at its contents; otherwise tries the mirrors
// in order until one succeeds. The lock is held across the check and the whole download, so a
// second caller waits for as long as the first one takes.
core::Result<std::string> ensure_segmentation_model(const std::string& event, const platform::AppHandle& app) {
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to resolve app data directory"));
    const fs::path model = *data / "user" / "resources" / "medium.onnx";
    // Two first calls take turns: the second finds the model the first downloaded.
    const std::lock_guard guard(segmentation_lock());
    std::error_code error;
    if (fs::exists(model, error)) {
        std::cout << "Using existing U2Net model at: " << model.string() << std::endl;
        return model.string();
    }
    fs::create_directories(model.parent_path(), error);
    if (error) return std::unexpected("Failed to create model directory: " + error.message());
    emit(app, event, "Downloading background removal model (one-time, ~170MB)...", "PROCESSING");
    VisionModelSettings settings = VisionModelSettings::from_environment();
    const SegmentationSettings mirrors = SegmentationSettings::from_environment();
    settings.total_timeout = mirrors.timeout;
    const std::vector<std::string> urls{model_hub::hub_file_url(settings.hub_url, "dozezaviv/Annotators", "u2net.onnx"),
                                        mirrors.second_mirror};
    std::string last_error = "All mirrors failed";
    for (const std::string& url : urls) {
        std::cout << "Attempting model download from: " << url << std::endl;
        auto clock = std::chrono::steady_clock::now();
        auto fetched = download_model(
            url, model, settings,
            [&](std::uint64_t done, std::uint64_t total) {
                // Limits progress events to about four a second. The clock starts with the attempt
                // and is reset only after an event, so a download done within 250 ms reports no
                // percentage.
                if (std::chrono::steady_clock::now() - clock > 250ms) {
                    // A total of zero stands for an unknown size and must not reach the division.
                    // With 44564480 of 178257920 bytes the text reads "Downloading model 25%
                    // (42.5/170.0 MB)".
                    const std::string text =
                        total != 0 ? "Downloading model " + std::to_string(done * 100 / total) + "% (" + megabytes(done) +
                                         "/" + megabytes(total) + " MB)"
                                   : "Downloading model... " + megabytes(done) + " MB";
                    emit(app, event, text, "PROCESSING");
                    clock = std::chrono::steady_clock::now();
                }
                return true;
            },
            {{"User-Agent", "DozezaViv/1.0"}});
        // A failure is kept as text and the next mirror gets its turn; the returned error holds
        // the last mirror's text, and earlier ones are found only on standard error.
        if (!fetched) {
            const net::Failure& why = fetched.error();
            switch (why.kind) {
                case net::FailureKind::status:
                    last_error = "HTTP " + why.cause + " from " + url;
                    break;
                case net::FailureKind::body:
                case net::FailureKind::cancelled:
                    last_error = "Stream error from " + url + ": " + why.cause;
                    break;
                case net::FailureKind::file:
                    last_error = "Write error: " + why.cause;
                    break;
                default:
                    last_error = "Connect failed for " + url + ": " + why.cause;
            }
            std::cerr << last_error << std::endl;
            continue;
        }
        emit(app, event, "Model ready, processing image...", "PROCESSING");
        std::cout << "U2Net model downloaded (" << *fetched << " bytes) from " << url << " to: " << model.string()
                  << std::endl;
        return model.string();
    }
    return std::unexpected("Failed to download U2Net model from all mirrors. Last error: " + last_error);
}

core::Result<std::string> remove_image_background(const std::string& image_url, const std::string& event,
                                                  const platform::AppHandle& app) {
    emit(app, event, "Background removal in progress...", "PROCESSING");
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to get app data directory"));
    auto image = resolve_image_path(*data, image_url);
    if (!image) return std::unexpected(image.error());
    std::cout << "Loading image from: " << image->string() << std::endl;
    std::error_code error;
    fs::create_directories(*data / "user" / "temp", error);
    if (error) return std::unexpected("Failed to create temp directory: " + error.message());

    fs::path input = *image;
    // Decided by the file name alone, with case ignored: "photo.PNG" goes to the sidecar as it is,
    // while "photo.jpg" is rewritten as a PNG copy under a fresh name, leaving the source file
    // unchanged.
    if (!lower_ascii(image->string()).ends_with(".png")) {
        auto pixels = open_pixels(*image, {}, 4);
        if (!pixels) return std::unexpected("Failed to open image: " + pixels.error());
        std::cout << "Image dimensions: " << dims(pixels->width, pixels->height) << std::endl;
        input = *data / "user" / "temp" / ("temp_" + core::uuid_v4() + ".png");
        if (auto saved = save_png(input, *pixels); !saved) return std::unexpected("Failed to save PNG: " + saved.error());
    }
    std::cout << "Processed image path for background removal: " << input.string() << std::endl;

    // One name serves the file on disk, the asset path handed back and the database entry, so the
    // three must change together.
    const std::string file_name = "rm_bg_" + core::uuid_v4() + ".png";
    const std::string asset_path = "user/images/" + file_name;
    const fs::path output = *data / "user" / "images" / file_name;
    fs::create_directories(output.parent_path(), error);
    if (error) return std::unexpected("Failed to create output directory: " + error.message());

    auto model = ensure_segmentation_model(event, app);
    if (!model) return std::unexpected(model.error());
    auto size = open_pixels(input, {}, 4);
    if (!size) return std::unexpected("Failed to open image: " + size.error());
    std::cout << "Original image dimensions: " << dims(size->width, size->height) << std::endl;

    auto program = find_sidecar_binary(app, "vadovedad");
    if (!program) {
        const std::string message = "Background removal sidecar missing: " + program.error();
        emit(app, event, message, "ERROR");
        return std::unexpected(message);
    }
    std::cout << "Using background removal sidecar at: " << program->string() << std::endl;
    // The sidecar creates its "output_images" folder in its working folder: the data folder's
    // user/temp, which is ours to write, never the app's own working folder.
    auto child = core::Child::spawn({.argv = {program->string(), "--input-file", input.string(), "--output-file",
                                              output.string(), "--model", *model},
                                     .cwd = *data / "user" / "temp"});
    if (!child) {
        const std::string message = "Failed to spawn background removal process: " + child.error();
        emit(app, event, message, "ERROR");
        return std::unexpected(message);
    }

    // Set by three separate signs: an error line on standard error, a non-zero exit or a missing
    // output. One is enough, even if the sidecar then exits 0.
    bool failed = false;
    std::string stderr_buffer;
    // Standard error may arrive in chunks that end mid-line, so the unfinished tail waits here.
    // "Err" followed by "or: x" and a newline is judged as one line, "Error: x".
    std::string pending;
    const auto stderr_lines = [&](bool last) {
        pending += child->take_stderr();
        std::size_t end = 0;
        // Takes complete lines only, unless last is set, when the remaining tail counts as a line
        // too. From "a", a newline and "b", the first pass takes "a" and erases two characters;
        // "b" stays until its newline or the last call.
        while ((end = pending.find('\n')) != std::string::npos || (last && !pending.empty())) {
            std::string line = end == std::string::npos ? pending : pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Noise is dropped before the search for errors, so a line tagged "INFO" that mentions
            // an error neither fails the run nor enters the details.
            if (holds_any(line, kCommonNoise)) continue;
            stderr_buffer += line + "\n";
            std::cerr << "Background removal stderr: " << line << std::endl;
            const std::string lower = lower_ascii(line);
            if (lower.find("error") != std::string::npos || lower.find("panic") != std::string::npos) {
                failed = true;
                emit(app, event, stderr_buffer, "ERROR");
            }
        }
    };
    // Standard output is only logged and never decides the result. Reading it in waits of 200 ms
    // leaves room to drain standard error in between, so error events can go out while the sidecar
    // still runs.
    for (;;) {
        auto line = child->read_line(200ms);
        stderr_lines(false);
        if (!line) continue;  // nothing yet
        if (!*line) break;    // end of output
        const std::string& text = **line;
        const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
        if (holds_any(text, kCommonNoise) || holds_any(text, kStdoutNoise) || blank || text.size() > 99) continue;
        std::cout << "Background removal stdout: " << text << std::endl;
    }
    // The end of standard output does not mean the process has ended, hence the wait in one-second
    // slices with standard error still being drained. The final call after the exit picks up a
    // last line without a newline.
    std::optional<int> status;
    while (!(status = child->wait(1000ms))) stderr_lines(false);
    stderr_lines(true);
    if (*status != 0) {
        failed = true;
        // A status of 1 reads "Some(1)"; a negative one reads "None".
        const std::string code = *status >= 0 ? "Some(" + std::to_string(*status) + ")" : "None";
        emit(app, event, "Process failed with exit code: " + code, "ERROR");
    }
    if (!failed && !fs::exists(output, error)) {
        // A zero exit without its output is a failed run too.
        failed = true;
        stderr_buffer += "no output file\n";
    }
    if (failed) {
        const std::string message =
            "Background removal failed. Please try again with a different image or contact support.\nError details: " +
            stderr_buffer;
        emit(app, event, message, "ERROR");
        return std::unexpected(message);
    }
    // Done before the database entry is written, so the entry never points at a picture still
    // being rewritten.
    if (auto restored = restore_result_size(output, input, size->width, size->height); !restored) {
        return std::unexpected(restored.error());
    }
    db::ImageEntry entry;
    entry.id = core::uuid_v4();
    entry.parent_id = "0";
    entry.path = asset_path;
    entry.name = file_name;
    entry.entry_type = "file";
    const std::string answer = image_tree::insert_image_entry(entry);
    if (lower_ascii(answer) != "success") return std::unexpected("Failed to add image to database. Got: " + answer);
    std::cout << "Asset path for frontend: " << asset_path << std::endl;
    // Here the message field carries the asset path instead of prose, so a listener has to tell
    // from the status how to read it.
    emit(app, event, asset_path, "BACKGROUND_REMOVED");
    return asset_path;
}

}  // namespace handlers::vision
