// Opening, closing and asking after the sign-in window, and completing a sign-in.
#include "handlers/api/sso_signin.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "handlers/api/service_settings.h"
#include "handlers/api/sso_address.h"
#include "secure_store/account_key.h"
#include "secure_store/device_identity.h"
#include "core/private_files.h"
#include "secure_store/session_store.h"

namespace handlers::api {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kSuccessEvent = "sso-auth-success";
constexpr std::string_view kCompletedEvent = "sso-auth-completed";
// How long an open waits for the window it closed to be gone before making the new one.
constexpr std::chrono::milliseconds kCloseWait{2000};

// The one completion listener of the application, replaced on each open.
struct SigninListener {
    std::mutex mutex;
    std::optional<platform::ListenerId> id;
};

std::shared_ptr<SigninListener> listener_state(platform::AppHandle app) {
    return app.states().get_or_emplace<SigninListener>();
}

std::vector<std::string> old_signin_labels(platform::Shell& shell) {
    std::vector<std::string> labels;
    for (std::string& label : shell.window_labels()) {
        if (label.starts_with(kOldSigninPrefix)) labels.push_back(std::move(label));
    }
    return labels;
}

void wait_until_closed(platform::Shell& shell, const std::string& label) {
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (shell.has_window(label) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

void on_sso_auth_success(platform::AppHandle app, const platform::PageEvent& event) {
    core::print_line("📨 Received sso-auth-success event from web page");
    if (!completion_admitted(event.window_label)) {
        core::print_error_line("⚠️ SSO auth event ignored: it came from the window " + event.window_label);
        return;
    }
    if (event.payload.empty() || event.payload == "null") {
        core::print_error_line("⚠️ SSO auth event received but no payload");
        return;
    }
    app.runtime().spawn_detached([app, payload = event.payload] {
        if (const core::Result<void> done = complete_sso_sign_in(app, payload); done) {
            core::print_line("✅ SSO authentication handled successfully");
        } else {
            core::print_error_line("❌ Failed to handle SSO auth success: " + done.error());
        }
    });
}


}  // namespace

core::Result<void> complete_sso_sign_in(platform::AppHandle app, std::string_view auth_data) {
    const core::Result<core::Json> parsed = core::parse_json(auth_data);
    if (!parsed) return core::fail("Failed to parse SSO auth data: " + parsed.error());
    const core::Json& auth = *parsed;
    if (!auth.is_object() || !auth.contains("user")) return core::fail("Missing user data in SSO response");
    const core::Json& user = auth["user"];
    const auto token = auth.find("token");
    if (token == auth.end() || !token->is_string()) return core::fail("Missing token in SSO response");

    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    const std::string device_id = secure_store::get_or_create_device_id(*dir);

    const auto now = std::chrono::system_clock::now();
    const secure_store::SecureSessionData session =
        secure_store::new_session(user, token->get<std::string>(), secure_store::rfc3339_utc(now), "sso", device_id,
                                  secure_store::unix_now());
    if (core::Result<void> saved = secure_store::save_secure_session(*dir, session); !saved) return saved;

    if (core::Result<void> made = core::create_private_directories(*dir); !made) {
        return core::fail("Failed to create app data directory: " + made.error());
    }
    const std::string marked_at = secure_store::rfc3339_utc(std::chrono::system_clock::now());
    if (core::Result<void> marked = secure_store::write_legacy_marker(*dir, user, marked_at, "sso", std::nullopt);
        !marked) {
        return core::fail("Failed to save legacy SSO session: " + marked.error());
    }

    if (const auto license = auth.find("license"); license != auth.end() && license->is_object()) {
        if (const auto key = license->find("license_key"); key != license->end() && key->is_string()) {
            if (core::Result<void> recorded = secure_store::record_account_key(*dir, key->get<std::string>());
                !recorded) {
                core::print_error_line("⚠️ Failed to record the account key: " + recorded.error());
            }
        }
    }

    platform::Shell& shell = app.shell();
    if (shell.has_window(std::string(kSigninLabel))) {
        core::print_line("Closing SSO window...");
        shell.close(std::string(kSigninLabel));
        core::print_line("✅ SSO window closed");
    }
    shell.emit(kCompletedEvent, auth);

    core::print_line("✅ SSO authentication completed successfully");
    const auto email = user.is_object() ? user.find("email") : user.end();
    const bool has_email = user.is_object() && email != user.end() && email->is_string();
    core::print_line("📧 User: " + (has_email ? email->get<std::string>() : std::string("unknown")));
    return {};
}

void listen_for_sso_completion(platform::AppHandle app) {
    const std::shared_ptr<SigninListener> state = listener_state(app);
    std::lock_guard lock(state->mutex);
    if (state->id) app.shell().unlisten(*state->id);
    state->id = app.shell().listen(std::string(kSuccessEvent),
                                   [app](const platform::PageEvent& event) { on_sso_auth_success(app, event); });
}

core::Result<void> open_velnor_signin_window(platform::AppHandle app, const std::optional<std::string>& language,
                                             const std::optional<std::string>& theme) {
    platform::Shell& shell = app.shell();
    const std::string label(kSigninLabel);
    if (shell.has_window(label)) {
        core::print_line("🔄 Closing existing SSO window to start fresh session");
        shell.close(label);
        wait_until_closed(shell, label);
    }
    for (const std::string& old : old_signin_labels(shell)) {
        core::print_line("🔄 Closing old SSO window: " + old);
        shell.close(old);
    }

    const core::Result<fs::path> dir = app.data_dir();
    SigninQuery query;
    query.device_id = dir ? secure_store::get_or_create_device_id(*dir) : std::string("unknown");
    query.device_name = signin_device_name();
    query.app_version = DOZEZAVIV_VERSION;
    query.language = language;
    query.theme = theme;
    query.now = secure_store::unix_now();
    if (language) core::print_line("🌐 Setting SSO window language to: " + *language);

    const std::string address = signin_address(ServiceSettings::from_environment().signin_portal, query);
    core::print_line("🌐 Opening SSO login window with fresh session: " + address);
    core::print_line("🏷️ Creating new SSO window with label: " + label);
    if (core::Result<void> created = shell.create_window(label, signin_window_options(address)); !created) {
        core::print_error_line("❌ Failed to create SSO window: " + created.error());
        return created;
    }
    core::print_line("✅ SSO window created successfully with IPC access granted");
    listen_for_sso_completion(app);
    core::print_line("👂 Listening for SSO auth events...");
    return {};
}

core::Result<void> handle_sso_auth(platform::Window sender, platform::AppHandle app, const std::string& auth_data) {
    core::print_line("🔐 handle_sso_auth command called from web page");
    if (!completion_admitted(sender.label())) {
        core::print_error_line("❌ SSO authentication refused from the window " + sender.label());
        return core::fail("SSO authentication is only accepted from the sign-in window");
    }
    core::Result<void> done = complete_sso_sign_in(app, auth_data);
    if (!done) {
        core::print_error_line("❌ SSO authentication failed: " + done.error());
        return done;
    }
    core::print_line("✅ SSO authentication processed successfully");
    return {};
}

core::Result<void> close_sso_window(platform::AppHandle app) {
    core::print_line("🔴 Received command to close SSO window");
    platform::Shell& shell = app.shell();
    bool closed_any = false;
    if (shell.has_window(std::string(kSigninLabel))) {
        shell.close(std::string(kSigninLabel));
        core::print_line("✅ SSO window closed successfully");
        closed_any = true;
    }
    for (const std::string& old : old_signin_labels(shell)) {
        shell.close(old);
        core::print_line("✅ SSO window " + old + " closed successfully");
        closed_any = true;
    }
    if (!closed_any) core::print_line("⚠️ No SSO windows found (may already be closed)");
    return {};
}

std::string check_sso_window_status(platform::AppHandle app) {
    platform::Shell& shell = app.shell();
    if (!shell.has_window(std::string(kSigninLabel))) return "window_closed";
    shell.evaluate_script(std::string(kSigninLabel),
                          "try { if (localStorage.getItem('sso_auth_result') !== null) "
                          "localStorage.removeItem('sso_auth_result'); } catch (e) {}");
    return "window_exists";
}

}  // namespace handlers::api
