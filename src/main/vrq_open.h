// Project files (".vrq") the system asks us to open: from the command line at launch, and from a
// second launch or a file manager while the app runs. Both end in the event "open-vrq-file" with
// the file's path, emitted through the main window.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace app {

// The first argument after the program that ends in ".vrq" (exactly) and names an existing path.
std::optional<std::string> vrq_from_arguments(const std::vector<std::string>& args);

// A document text as the system gives it: "file://" URIs are percent-decoded (left undecoded
// when the result is not UTF-8); other texts are taken as they are. Nothing when the path does
// not end in ".vrq" in any letter case.
std::optional<std::string> vrq_from_document(const std::string& text);

struct VrqTimings {
    std::chrono::milliseconds command_line_delay{5000};
    std::chrono::milliseconds command_line_retry{1000};
    std::chrono::milliseconds document_short_retry{500};
    std::chrono::milliseconds document_long_retry{1000};
};

// The command-line way: returns at once; a timer of the runtime makes the first attempt after the
// delay, and up to 4 more follow, 1 s apart. No thread is held in between.
void open_vrq_from_command_line(platform::AppHandle app, std::string path, VrqTimings timings = {});

// The handler of documents opened while the app runs: shows the main window and announces each
// accepted path from a task of its own (10 attempts; the pauses between them are timers).
void handle_open_documents(platform::AppHandle app, const std::vector<std::string>& documents, VrqTimings timings = {});

}  // namespace app
