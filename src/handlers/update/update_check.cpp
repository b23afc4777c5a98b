// The checks print their progress lines to standard output, as the web interface's developers read
// them there.
#include "handlers/update/update_check.h"

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "handlers/update/release_manifest.h"
#include "handlers/update/update_settings.h"
#include "handlers/update/versions.h"

namespace handlers::update {
namespace {

void say(const std::string& text) { core::print_line(text); }

core::Json update_check_result(const std::string& message, bool available, bool forced,
                               const std::optional<std::string>& minimum, const std::optional<std::string>& notes) {
    core::Json out = core::Json::object();
    out["message"] = message;
    out["is_update_available"] = available;
    out["is_major_update"] = false;
    out["force_update"] = forced;
    out["minimum_version"] = minimum ? core::Json(*minimum) : core::Json(nullptr);
    out["notes"] = notes ? core::Json(*notes) : core::Json(nullptr);
    return out;
}

core::Json check_failed(const std::string& message) {
    say(message);
    return update_check_result(message, false, false, std::nullopt, std::nullopt);
}

}  // namespace

core::Json check_update() {
    const std::string current = DOZEZAVIV_VERSION;
    const UpdateSettings settings = UpdateSettings::from_environment();
    say("Current version: " + current);
    say("Fetching latest version info from: " + platform_manifest_url(settings));
    auto body = fetch_release_manifest(settings, "Platform-specific update file not found, falling back to generic latest.json");
    if (!body) {
        if (body.error().kind == ManifestFailure::Kind::no_response) {
            return check_failed("Network error checking for updates: " + body.error().cause);
        }
        return check_failed("Failed to fetch update info: HTTP " + body.error().cause);
    }
    const core::Result<core::Json> manifest = core::parse_json(*body);
    if (!manifest) return check_failed("Failed to parse JSON: " + manifest.error());

    const std::optional<std::string> latest = manifest_text(*manifest, "version");
    if (!latest) return update_check_result("Failed to parse version from update JSON", false, false, std::nullopt, std::nullopt);
    say("Latest available version: " + *latest);
    const std::optional<std::string> notes = manifest_text(*manifest, "notes");
    if (notes) say("Release notes: " + *notes);

    const core::Json* force = manifest_object(*manifest, "force_update");
    const std::optional<std::string> minimum = force ? manifest_text(*force, "minimum_version") : std::nullopt;
    const bool enabled = force != nullptr && force->contains("enabled") && (*force)["enabled"].is_boolean() &&
                         (*force)["enabled"].get<bool>();
    const bool forced = enabled && minimum && is_newer_version(*minimum, current);
    const std::string force_message =
        (force ? manifest_text(*force, "message") : std::nullopt).value_or("Critical update required");

    if (!is_newer_version(*latest, current)) {
        say("Already running the latest version");
        return update_check_result("Already running the latest version", false, false, std::nullopt, std::nullopt);
    }
    say("Update is available: " + current + " -> " + *latest);
    say("Looking for platform key: " + std::string(kPlatformKey));
    std::string message = forced ? force_message + " (Version " + *latest + " required)" : "Update available: " + *latest;
    const core::Json* entry = platform_entry(*manifest);
    if (const auto url = entry ? manifest_text(*entry, "url") : std::nullopt) {
        say("Update package URL: " + *url);
    } else {
        message = "Update available but package info not found: " + *latest;
    }
    return update_check_result(message, true, forced, minimum, notes);
}

core::Result<core::Json> check_force_update() {
    const std::string current = DOZEZAVIV_VERSION;
    const UpdateSettings settings = UpdateSettings::from_environment();
    say("🔍 Backend: Checking for force update...");
    say("📱 Backend: Current version: " + current);
    say("🔍 Backend: Fetching force update info from: " + platform_manifest_url(settings));
    auto body = fetch_release_manifest(
        settings, "⚠️ Backend: Platform-specific update file not found, falling back to generic latest.json");
    if (!body) {
        if (body.error().kind == ManifestFailure::Kind::no_response) {
            say("❌ Backend: Network error checking for force update: " + body.error().cause);
            return core::fail("Network error: " + body.error().cause);
        }
        say("⚠️ Backend: Failed to fetch latest.json: HTTP " + body.error().cause);
        return core::fail("Failed to fetch latest.json: HTTP " + body.error().cause);
    }
    say("📋 Backend: Received latest.json");
    const core::Result<core::Json> manifest = core::parse_json(*body);
    if (!manifest) {
        say("❌ Backend: Failed to parse latest.json: " + manifest.error());
        return core::fail("Failed to parse latest.json: " + manifest.error());
    }
    const std::string latest = manifest_text(*manifest, "version").value_or("");
    say("📦 Backend: Latest version: " + latest);

    core::Json info = core::Json::object();
    info["force_update_required"] = false;
    info["current_version"] = current;
    info["minimum_version"] = "";
    info["latest_version"] = latest;
    info["update_url"] = "";
    info["update_message"] = "";

    if (!manifest->is_object() || !manifest->contains("force_update")) {
        say("ℹ️ Backend: No force_update field in latest.json");
        return info;
    }
    const core::Json& force = (*manifest)["force_update"];
    const bool enabled = force.is_object() && force.contains("enabled") && force["enabled"].is_boolean() &&
                         force["enabled"].get<bool>();
    if (!enabled) {
        say("ℹ️ Backend: Force update not enabled");
        return info;
    }
    const std::string minimum = manifest_text(force, "minimum_version").value_or("");
    const std::string message = manifest_text(force, "message").value_or("Critical update required");
    say("🔒 Backend: Force update enabled, minimum version: " + minimum);
    const int order = compare_versions(current, minimum);
    say("⚖️ Backend: Version comparison result: " + std::to_string(order));
    if (order >= 0) {
        say("✅ Backend: Version is up to date");
        return info;
    }
    say("🚨 Backend: FORCE UPDATE REQUIRED!");
    say("   Current: " + current + " < Minimum: " + minimum);
    const std::string platform = get_platform();
    say("🖥️ Backend: Platform: " + platform);
    std::string url;
    if (const core::Json* entry = platform_entry(*manifest)) {
        url = manifest_text(*entry, "url").value_or("");
    } else if (manifest_object(*manifest, "platforms") != nullptr || manifest->contains("platforms")) {
        say("⚠️ Backend: No platform data found for: " + platform);
    }
    info["force_update_required"] = true;
    info["minimum_version"] = minimum;
    info["update_url"] = url;
    info["update_message"] = message;
    return info;
}

std::string get_platform() { return std::string(kPlatformKey); }

}  // namespace handlers::update
