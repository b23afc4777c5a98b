// The application's own updater, standing in for a shell's built-in one, and the `update_app`
// command that drives it. The updater reads base + "latest.json", takes this platform's entry,
// downloads its package, checks the entry's `signature` (base64 of minisign's signature text)
// with the update key, and installs it by the archive road at once, without relaunching.
//
// update_app (no arguments): answers "update" at once and runs the road on a task, holding
// update_lock() (a second call waits, so two swaps of one root never overlap). The road reports
// only through the event "app_update" {message}: "update available: Some(\"<notes>\")" or
// "update available: None" after every successful check (also when the release is not newer),
// "update_installed" after an install, "failed to update: <cause>" on any failure. The request
// carries "Authorization: License <key>" (the system account key) only to an https base address
// and only when the key can be a header value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "handlers/update/update_settings.h"
#include "net/http_types.h"
#include "platform/shell.h"

namespace handlers::update {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    bool newer = false;
    std::string url;
    std::string signature;
};

class ShellUpdater {
public:
    // `executable`: the running program, whose installed root an install replaces.
    ShellUpdater(UpdateSettings settings, std::string current_version, std::filesystem::path executable);

    void add_header(std::string name, std::string value);

    // Errors: "Could not fetch a valid release JSON from the remote", "Failed to parse the release
    // JSON", "The release JSON has no version", "The release JSON has no package for this
    // platform".
    core::Result<Release> check() const;

    // Errors: "Failed to download the update: <cause>", "The update failed its signature check",
    // "Failed to determine current app bundle path", the archive road's texts.
    core::Result<void> download_and_install(const Release& release) const;

private:
    UpdateSettings settings_;
    std::string current_version_;
    std::filesystem::path executable_;
    net::Headers headers_;
};

// emit_app_update: "app_update" {message} to every window.
void emit_app_update(platform::AppHandle app, const std::string& message);

// The road, run to its end on the calling thread, replacing the root of `executable`.
void update_app_road(platform::AppHandle app, const std::filesystem::path& executable);

// The command.
std::string update_app(platform::AppHandle app);

}  // namespace handlers::update
