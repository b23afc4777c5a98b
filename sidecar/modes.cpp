// The command line, start order and modes of `vadovedad` (see modes.h).
#include "sidecar/modes.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "core/text.h"
#include "inference/onnx_runtime.h"
#include "sidecar/http.h"
#include "sidecar/image_io.h"
#include "sidecar/onnx.h"
#include "sidecar/segmentation.h"

namespace sidecar {

namespace fs = std::filesystem;

namespace {

// Turns the command line into an App, runs the mode it selects and reports a failure on standard
// error. parse_command_line fills the App or gives an exit status; run hands the App to run_modes,
// which deals with the HTTP service first, then loads one model session and passes it to either
// run_stdin or run_files. Errors travel upward as Failure values, each step putting its own
// message above the cause it received, and only run turns them into text.
constexpr const char* kOutputFolder = "output_images";

Failure failure_of(std::string message, std::string cause) { return Failure{std::move(message), {std::move(cause)}}; }

// A short fwrite and a failed fflush both count as failure: fwrite may only fill the stdio buffer,
// so an output that can't take the bytes may not show it until the flush.
core::Result<void> write_stdout(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        return core::fail("Failed to write to standard output");
    }
    return {};
}

// "2.045" for 2045 ms: whole seconds, then the milliseconds as three digits.
std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Two 64-bit numbers of up to 20 characters, the point and the terminator fit in 48.
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

// Reads all of standard input before decoding, since the decoder needs the whole picture in
// memory. The PNG is likewise built completely before the first byte is written, so a failed run
// leaves no partial picture on standard output.
Outcome<void> run_stdin(const App& app, const inference::Session& session) {
    std::string bytes;
    char chunk[65536];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) bytes.append(chunk, got);
    // fread returns 0 both at the end of input and on an error, so only ferror tells a complete
    // picture from a broken read.
    if (std::ferror(stdin) != 0) return std::unexpected(Failure{"Failed to read standard input"});
    auto decoded = decode_jpeg_or_png(bytes);
    if (!decoded) return std::unexpected(failure_of("Failed to decode image from stdin", decoded.error()));
    auto result = process_dynamic_image(session, *decoded);
    if (!result) return std::unexpected(failure_of("Failed to remove the background", result.error()));
    RgbaImage out;
    if (!app.crop) {
        out = std::move(*result);
    } else {
        const auto bounds = find_alpha_bounds(*result, app.threshold_bg);
        // With no pixel above the threshold there is nothing to crop: the run succeeds without
        // writing a PNG.
        if (!bounds) return {};
        const CropBox box = crop_box(*result, *bounds);
        out = copy_rect(*result, box.left, box.top, box.width, box.height);
    }
    auto png = encode_png(out);
    if (!png) return std::unexpected(failure_of("Failed to encode the result", png.error()));
    if (auto written = write_stdout(*png); !written) return std::unexpected(Failure{written.error()});
    return {};
}

// A named input file wins over the folder, which is then not read at all. Files from a folder come
// in directory order, which is unspecified.
Outcome<std::vector<fs::path>> list_inputs(const App& app) {
    if (!app.input_file.empty()) return std::vector<fs::path>{app.input_file};
    std::error_code error;
    // The error_code overload reports a missing or unreadable folder here instead of throwing.
    fs::directory_iterator entries(app.input_images_folder, error);
    if (error) return std::unexpected(failure_of("Failed to read folder " + app.input_images_folder, error.message()));
    std::vector<fs::path> inputs;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path& path = entries->path();
        const std::string extension = path.extension().string();
        // The comparison is exact, so "a.JPG" and "a.jpeg" are passed over.
        if (extension == ".jpg" || extension == ".png") inputs.push_back(path);
    }
    return inputs;
}

// Keeps folder and extension: "out/cat.png" gives "out/cat_cropped.png".
fs::path cropped_path(const fs::path& output) {
    fs::path name = output.stem();
    name += "_cropped";
    name += output.extension();
    return output.parent_path() / name;
}

// Handles the inputs one after another with the same session. The first failure ends the run;
// pictures saved before it stay on disk.
Outcome<void> run_files(const App& app, const inference::Session& session) {
    std::error_code error;
    // An existing folder is not an error. It is created even when the result goes to a named
    // output file.
    fs::create_directories(kOutputFolder, error);
    if (error) return std::unexpected(failure_of(std::string("Failed to create folder ") + kOutputFolder, error.message()));
    auto inputs = list_inputs(app);
    if (!inputs) return std::unexpected(inputs.error());
    for (const fs::path& input : *inputs) {
        const std::string stem = input.stem().string();
        // The stem becomes part of the output name, so a path ending in a slash or a name that
        // isn't UTF-8 stops the run before any decoding.
        if (!input.has_filename() || stem.empty() || !core::is_valid_utf8(stem)) {
            return std::unexpected(Failure{"Input path has no usable file name: " + input.string()});
        }
        // The named output counts only together with a named input; for a folder, each picture
        // would otherwise overwrite the one before. Without it, "images/cat.jpg" becomes
        // "output_images/cat_nbg.png".
        const fs::path output = !app.input_file.empty() && !app.output_file.empty()
                                    ? fs::path(app.output_file)
                                    : fs::path(kOutputFolder) / (stem + "_nbg.png");
        // The time covers decoding, the model and saving the full result, but not the crop below.
        const auto started = std::chrono::steady_clock::now();
        auto result = process_image(session, input, output);
        if (!result) return std::unexpected(failure_of("Failed to process " + input.string(), result.error()));
        std::printf("Processed %s in %s seconds\n", input.c_str(),
                    seconds_text(std::chrono::steady_clock::now() - started).c_str());
        // Shows each progress line at once, even when standard output is a pipe and therefore
        // fully buffered.
        std::fflush(stdout);
        if (!app.crop) continue;
        const auto bounds = find_alpha_bounds(*result, app.threshold_bg);
        // An entirely transparent result gets no cropped file, and the loop goes on to the next
        // input.
        if (!bounds) continue;
        const CropBox box = crop_box(*result, *bounds);
        const fs::path cropped = cropped_path(output);
        if (auto saved = save_image(copy_rect(*result, box.left, box.top, box.width, box.height), cropped); !saved) {
            return std::unexpected(failure_of("Failed to save " + cropped.string(), saved.error()));
        }
    }
    return {};
}

Outcome<void> run_modes(const App& app) {
    if (app.http) {
        // Only an error ends the run here; after a success, control goes on to the standard input
        // or file mode.
        auto served = start_http_server(app);
        if (!served) return std::unexpected(served.error());
    }
    // Loaded once, as every picture of the run shares it.
    auto session = onnx_session(app.model);
    if (!session) return std::unexpected(failure_of("Failed to load the model " + app.model, session.error()));
    return app.stdin_mode ? run_stdin(app, **session) : run_files(app, **session);
}

}  // namespace

std::optional<int> parse_command_line(int argc, char** argv, App& app) {
    CLI::App parser{"", "vadovedad"};
    parser.set_version_flag("-V,--version", "vadovedad 0.1.0");
    parser.failure_message(CLI::FailureMessage::help);
    // Makes a repeated option a usage error instead of letting one of its values win. It returns
    // the option so that exclusions can be set on it below.
    const auto once = [](CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::Throw); };
    auto* input = once(parser.add_option("-i,--input-file", app.input_file)->type_name("INPUT_FILE"));
    once(parser.add_option("-I,--input-images-folder", app.input_images_folder)->type_name("INPUT_FOLDER"));
    auto* output = once(parser.add_option("-o,--output-file", app.output_file)->type_name("OUTPUT_FILE"));
    once(parser.add_flag("-v,--verbose", app.verbose));
    once(parser.add_flag("-c,--crop", app.crop));
    auto* in_flag = once(parser.add_flag("-S,--stdin", app.stdin_mode));
    auto* out_flag = once(parser.add_flag("-s,--stdout", app.stdout_mode));
    once(parser.add_flag("-H,--http", app.http));
    once(parser.add_option("-a,--address", app.address)->type_name("ADDRESS"));
    once(parser.add_option("-p,--port", app.port)->type_name("PORT"));
    once(parser.add_option("-t,--threshold-bg", app.threshold_bg)->type_name("THRESHOLD_BG"));
    once(parser.add_option("-m,--model", app.model)->type_name("MODEL"));
    // Reading standard input and naming an input file can't be combined, nor can the standard
    // output flag and an output file.
    in_flag->excludes(input);
    out_flag->excludes(output);
    try {
        parser.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The library also throws for help and version, with exit code 0. Its various nonzero
        // codes all become 2.
        const int status = parser.exit(error, std::cout, std::cerr);
        return status == 0 ? 0 : 2;
    }
    for (const std::string* text : {&app.input_file, &app.input_images_folder, &app.output_file, &app.address, &app.model}) {
        if (!core::is_valid_utf8(*text)) {
            std::cerr << "A value is not valid UTF-8\n" << parser.help();
            return 2;
        }
    }
    return std::nullopt;
}

// A single cause is indented without a number; several are numbered from 0, as in "    0: first"
// and "    1: second".
std::string failure_report(const Failure& failure) {
    std::string text = "Error: " + failure.message + "\n";
    if (failure.causes.empty()) return text;
    text += "\nCaused by:\n";
    for (std::size_t i = 0; i < failure.causes.size(); ++i) {
        text += failure.causes.size() == 1 ? "    " : "    " + std::to_string(i) + ": ";
        text += failure.causes[i] + "\n";
    }
    return text;
}

int run(const App& app) {
    auto outcome = run_modes(app);
    if (outcome) return 0;
    // Pushes out pending progress lines first, so that they come before the error when both
    // streams go to the same place.
    std::fflush(stdout);
    std::cerr << failure_report(outcome.error()) << std::flush;
    return 1;
}

}  // namespace sidecar
