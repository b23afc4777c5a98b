#include "main/vrq_open.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/timer_service.h"
#include "core/text.h"
#include "main/shell_config.h"

namespace app {
namespace {

const std::string kMain(kMainLabel);

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Emits "open-vrq-file" through the main window when it exists.
bool emit_open_vrq_file(platform::Shell& shell, const std::string& path) {
    if (!shell.has_window(kMain)) return false;
    shell.emit_to(kMain, "open-vrq-file", core::Json(path));
    return true;
}

// One attempt to announce a document opened while the app runs; a failed one sets a timer for
// the next (10 attempts in all).
void document_attempt(platform::AppHandle app, std::string path, VrqTimings timings, int attempt) {
    if (emit_open_vrq_file(app.shell(), path)) {
        core::print_line("✅ Emitted open-vrq-file (apple-event) for: " + path);
        return;
    }
    if (attempt == 10) {
        std::fprintf(stderr, "⚠️ Gave up emitting open-vrq-file (apple-event) for: %s\n", path.c_str());
        return;
    }
    const auto pause = attempt <= 3 ? timings.document_short_retry : timings.document_long_retry;
    app.runtime().timers().after(pause, [app, path = std::move(path), timings, attempt]() mutable {
        document_attempt(app, std::move(path), timings, attempt + 1);
    });
}

// One attempt of the command-line announcement; a failed one sets a timer for the next (5 in all).
void command_line_attempt(platform::AppHandle app, std::string path, VrqTimings timings, int attempt) {
    if (!app.shell().has_window(kMain)) {
        core::print_line("Main window not found, attempt " + std::to_string(attempt));
    } else if (emit_open_vrq_file(app.shell(), path)) {
        core::print_line("Successfully emitted open-vrq-file event for: " + path);
        return;
    }
    if (attempt == 5) return;
    app.runtime().timers().after(timings.command_line_retry, [app, path = std::move(path), timings, attempt]() mutable {
        command_line_attempt(app, std::move(path), timings, attempt + 1);
    });
}

}  // namespace

std::optional<std::string> vrq_from_arguments(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        std::error_code ec;
        if (ends_with(args[i], ".vrq") && std::filesystem::exists(args[i], ec)) return args[i];
    }
    return std::nullopt;
}

std::optional<std::string> vrq_from_document(const std::string& text) {
    std::string path = text;
    if (text.starts_with("file://")) {
        const std::string rest = text.substr(7);
        const auto decoded = core::percent_decode(rest);
        path = decoded && core::is_valid_utf8(*decoded) ? *decoded : rest;
    }
    std::string lower = path;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!ends_with(lower, ".vrq")) return std::nullopt;
    return path;
}

void open_vrq_from_command_line(platform::AppHandle app, std::string path, VrqTimings timings) {
    app.runtime().timers().after(timings.command_line_delay, [app, path = std::move(path), timings]() mutable {
        command_line_attempt(app, std::move(path), timings, 1);
    });
}

void handle_open_documents(platform::AppHandle app, const std::vector<std::string>& documents, VrqTimings timings) {
    for (const auto& document : documents) {
        auto path = vrq_from_document(document);
        if (!path) continue;
        if (app.shell().has_window(kMain)) {
            app.shell().show(kMain);
            app.shell().focus(kMain);
        }
        app.runtime().spawn_detached([app, path = std::move(*path), timings]() mutable {
            document_attempt(app, std::move(path), timings, 1);
        });
    }
}

}  // namespace app
