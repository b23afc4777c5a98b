// The command line and the modes of the background-removal program `vadovedad`: one file, a
// folder of files, standard input to standard output, after the HTTP service when it is asked for.
// A failed run is reported as "Error: <message>", then "Caused by:" and its causes, on standard
// error, with status 1; usage errors end with status 2.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sidecar {

struct App {
    std::string input_file;
    std::string input_images_folder = "images";
    std::string output_file;
    bool verbose = false;
    bool crop = false;
    bool stdin_mode = false;
    bool stdout_mode = false;
    bool http = false;
    std::string address = "0.0.0.0";
    std::uint16_t port = 9876;
    std::uint8_t threshold_bg = 10;
    std::string model = "assets/medium.onnx";
};

// A failed run: its message and the chain of causes below it.
struct Failure {
    std::string message;
    std::vector<std::string> causes{};
};
template <class T>
using Outcome = std::expected<T, Failure>;

// Fills `app` from the command line. Answers an exit status when the program ends here: 0 after
// help or version, 2 after a usage error (message and usage on standard error).
std::optional<int> parse_command_line(int argc, char** argv, App& app);

// The error report's text, as written to standard error.
std::string failure_report(const Failure& failure);

// Runs the modes in their order; the exit status.
int run(const App& app);

}  // namespace sidecar
