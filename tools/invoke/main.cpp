// dozezaviv-invoke: try any command by hand against a headless app.
//
//   dozezaviv-invoke --data-dir D [--window LABEL]
//   dozezaviv-invoke --list
//
// Reads one call per line on standard input, {"cmd": "<name>", "args": {...}} ("args" may be
// left out), sends it as the page of the main window would, waits for the reply and prints it as
// one line: {"ok": <value>} or {"error": "<text>"}. Blank lines are skipped; a line that is not
// such a call (including one that gives a key twice) is answered with {"error": ...} too. The app starts empty on the data directory
// given and ends at the end of the input. The events the app emitted while a call ran (progress
// events, for instance) go to standard error after its reply, one a line: "event <name> <payload>".
//
// --list prints every registered command instead, in registration order, one a line: its name,
// its owner and its kind, separated by tabs ("quit_app\tApp shell and start-up\tasync").
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "main/dispatcher.h"
#include "main/headless_app.h"
#include "platform/headless_shell.h"

namespace {

constexpr std::string_view kUsage =
    "usage: dozezaviv-invoke --data-dir DIR [--window LABEL]\n"
    "       dozezaviv-invoke --list\n"
    "reads {\"cmd\": NAME, \"args\": {...}} lines on standard input and prints each reply as one line;\n"
    "--list prints each registered command as NAME<tab>OWNER<tab>KIND\n";

struct Options {
    std::string data_dir;
    std::string window = "main";
    bool list = false;
};

bool parse_options(const std::vector<std::string_view>& args, Options& options) {
    if (args.size() == 1 && args[0] == "--list") {
        options.list = true;
        return true;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--data-dir" && has_value) {
            // Made absolute once here: the app refuses a relative data folder.
            std::error_code ec;
            const std::filesystem::path given(args[++i]);
            options.data_dir = given.empty() ? std::string() : std::filesystem::absolute(given, ec).string();
        } else if (args[i] == "--window" && has_value) {
            options.window = args[++i];
        } else {
            return false;
        }
    }
    return !options.data_dir.empty();
}

void print_reply(const core::Result<core::Json>& reply) {
    core::Json line = core::Json::object();
    if (reply) {
        line["ok"] = *reply;
    } else {
        line["error"] = reply.error();
    }
    std::cout << line.dump(-1, ' ', false, core::Json::error_handler_t::replace) << '\n' << std::flush;
}

// The call a line asks for, or the reason it is not one.
core::Result<std::pair<std::string, core::Json>> parse_call(std::string_view line) {
    // Strict: a key given twice would leave it to chance which value a command's record reads.
    core::Result<core::Json> json = core::parse_json_strict(line);
    if (!json) return core::fail(json.error());
    const core::Json& call = *json;
    if (!call.is_object()) return core::fail("a call is a JSON object {\"cmd\": NAME, \"args\": {...}}");
    if (!call.contains("cmd") || !call.at("cmd").is_string()) return core::fail("a call needs \"cmd\" as a string");
    std::string name = call.at("cmd").get_ref<const std::string&>();
    core::Json arguments = call.contains("args") ? call.at("args") : core::Json::object();
    return std::pair{std::move(name), std::move(arguments)};
}

// The events emitted since the last call, on standard error, then forgotten.
void print_events(platform::HeadlessShell& shell) {
    for (const platform::HeadlessShell::EmittedEvent& event : shell.emitted()) {
        std::cerr << "event " << event.event << ' '
                  << event.payload.dump(-1, ' ', false, core::Json::error_handler_t::replace) << '\n';
    }
    std::cerr << std::flush;
    shell.clear_emitted();
}

// Every command the product's table registers: how much of the product is wired.
void print_registered_commands() {
    for (const app::CommandEntry& entry : app::product_commands()) {
        std::cout << entry.name << '\t' << app::owner_name(entry.owner) << '\t' << app::kind_name(entry.kind) << '\n';
    }
    std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    core::use_private_file_modes();  // everything the app writes is private to the user
    Options options;
    if (!parse_options(std::vector<std::string_view>(argv + 1, argv + argc), options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.list) {
        print_registered_commands();
        return 0;
    }
    // Code that reads the data directory from the environment sees the same folder.
    ::setenv("DOZEZAVIV_DATA_DIR", options.data_dir.c_str(), 1);
    // Standard output carries the replies, one per line; log records go to standard error.
    core::log::set_console_to_stderr(true);

    app::HeadlessAppOptions app_options;
    app_options.data_dir = options.data_dir;
    // A store that cannot be opened (or any other failure to build the app) ends the tool with its
    // text on standard error and exit status 1.
    std::unique_ptr<app::HeadlessApp> started;
    try {
        started = std::make_unique<app::HeadlessApp>(std::move(app_options));
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    app::HeadlessApp& headless = *started;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        core::Result<std::pair<std::string, core::Json>> call = parse_call(line);
        if (!call) {
            print_reply(core::fail(call.error()));
            continue;
        }
        print_reply(headless.invoke(std::move(call->first), std::move(call->second), options.window));
        print_events(headless.shell());
    }
    return 0;
}
