// The GTK shell's bridge: the web context and the "dozezaviv" URI scheme that serves our pages, the
// user scripts that give our pages their key (and admitted outside pages the two sign-in calls),
// messages from pages and their admission, replies and events to pages by script evaluation, and
// log records forwarded to the pages.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include "core/logging.h"
#include "platform/asset_protocol.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace platform {
namespace {

constexpr const char* kMessageHandler = "dozezaviv";

// Set while a log record is being sent to the pages, so that nothing logged on the way is sent
// again.
thread_local bool t_forwarding_log = false;

// 32 bytes from the kernel's random source, as hex; empty if it fails.
std::string random_key() {
    std::array<unsigned char, 32> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0) return {};
        filled += static_cast<size_t>(n);
    }
    std::string hex;
    for (const unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

int level_number(core::log::Level level) {
    switch (level) {
        case core::log::Level::Trace: return 1;
        case core::log::Level::Debug: return 2;
        case core::log::Level::Info: return 3;
        case core::log::Level::Warn: return 4;
        case core::log::Level::Error: return 5;
    }
    return 3;
}

std::string json_text(const core::Json& value) { return value.dump(-1, ' ', false, core::Json::error_handler_t::replace); }

// A name from a page, cut short for a log line.
std::string shown_name(std::string_view name) {
    constexpr size_t kMax = 64;
    return name.size() <= kMax ? std::string(name) : std::string(name.substr(0, kMax)) + "…";
}

std::string describe(const BridgeMessage& message) {
    switch (message.kind) {
        case BridgeMessage::Kind::Invoke: return "invoke `" + shown_name(message.cmd) + "`";
        case BridgeMessage::Kind::Emit: return "emit `" + shown_name(message.event) + "`";
        case BridgeMessage::Kind::Log: return "log";
        case BridgeMessage::Kind::Painted: return "painted";
    }
    return "message";
}

// --- The asset protocol -----------------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, const std::string& policy, guint status, const char* reason,
                    std::string_view mime, std::string_view body, bool body_is_static) {
    GBytes* bytes = body_is_static ? g_bytes_new_static(body.data(), body.size()) : g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    const std::string content_type(mime.substr(0, mime.find(';')));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// A file from disk, read whole; false when it cannot be read.
bool serve_file(WebKitURISchemeRequest* request, const std::string& policy, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < 0) return false;
    std::string body(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(body.data(), size)) return false;
    finish_request(request, policy, 200, "OK", mime_type_for(file.filename().string()), body, false);
    return true;
}

// A file of the data directory's read-only route ("/ads_cache/<name>") or of a third-party script
// library ("/vendor/<name>/<file>"); false when the path is neither.
bool serve_disk_file(WebKitURISchemeRequest* request, const Shell& shell, const std::string& policy, const char* path) {
    const std::string_view request_path = path != nullptr ? path : "";
    if (const auto vendor = resolve_vendor_file(vendor_libraries(), request_path)) {
        return serve_file(request, policy, *vendor);
    }
    const core::Result<std::filesystem::path> dir = shell.data_dir();
    if (!dir) return false;
    const core::Result<std::filesystem::path> file = resolve_data_file(*dir, request_path);
    return file && serve_file(request, policy, *file);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    const std::optional<Origin> origin = parse_origin(uri != nullptr ? uri : "");
    core::Result<Asset> asset = core::fail("Not found: " + std::string(uri != nullptr ? uri : ""));
    if (origin == own_origin()) asset = resolve_asset(path != nullptr ? path : "");
    const auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!asset && origin == own_origin() && serve_disk_file(request, impl->shell, impl->content_policy, path)) {
        return;
    }
    if (!asset) {
        finish_request(request, impl->content_policy, 404, "Not Found", "text/plain; charset=utf-8", asset.error(), false);
        return;
    }
    finish_request(request, impl->content_policy, 200, "OK", asset->mime, asset->body, true);
}

// --- Messages from pages ----------------------------------------------------------------------

void on_script_message_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || jsc_value_is_string(value) == FALSE) {
        core::log::warn(kGtkLogTarget, "Refused a message from window `" + record->label + "`: not a text");
        return;
    }
    gchar* text = jsc_value_to_string(value);
    record->impl->on_script_message(*record, text != nullptr ? text : "");
    g_free(text);
}

// The script our pages get before their own: the key and the window's label, and a report once
// the loaded page's first frame is drawn (the shell keeps a view invisible over its window's
// placeholder until then).
std::string own_page_script(std::string_view key, const std::string& label, const std::string& backend_url_json,
                            const std::string& cloud_url_json) {
    return fmt::format(
        "(() => {{\n"
        "  if (location.protocol !== \"{0}:\" || location.host !== \"localhost\") return;\n"
        "  Object.defineProperty(window, \"__DOZEZAVIV__\", {{ value: Object.freeze({{ key: \"{1}\", label: {2}, backendUrl: {3}, cloudChatUrl: {4} }}) }});\n"
        "  const handler = window.webkit?.messageHandlers?.dozezaviv;\n"
        "  window.addEventListener(\"load\", () => requestAnimationFrame(() => requestAnimationFrame(() =>\n"
        "    handler?.postMessage(JSON.stringify({{ kind: \"painted\", key: \"{1}\" }})))), {{ once: true }});\n"
        "}})();\n",
        kAssetScheme, key, json_text(core::Json(label)), backend_url_json, cloud_url_json);
}

// The script admitted outside pages get: emit and invoke without a key. The native side accepts
// only the sign-in calls from them.
constexpr std::string_view kOutsidePageScript = R"((() => {
  const handler = window.webkit?.messageHandlers?.dozezaviv;
  if (!handler) return;
  let nextCallback = 1;
  const pending = new Map();
  const post = (message) => handler.postMessage(JSON.stringify(message));
  Object.defineProperty(window, "__dozezaviv_settle", { value: (callback, ok, value) => {
    const call = pending.get(callback);
    if (!call) return;
    pending.delete(callback);
    if (ok) call.resolve(value); else call.reject(value);
  } });
  Object.defineProperty(window, "__DOZEZAVIV_EXTERNAL__", { value: Object.freeze({
    emit(event, payload = null) { post({ kind: "emit", event: String(event), payload }); },
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        const callback = nextCallback++;
        pending.set(callback, { resolve, reject });
        post({ kind: "invoke", cmd: String(cmd), args, callback });
      });
    },
  }) });
})();
)";

// "https://signin.duzive.app/*": the user-script pattern for an origin (patterns have no port).
std::optional<std::string> script_pattern(const Origin& origin) {
    const bool plain_host = std::ranges::all_of(origin.host, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-';
    });
    if (!plain_host) return std::nullopt;
    return origin.scheme + "://" + origin.host + "/*";
}

// Replies and events reach a page as arguments of a small fixed function, never spliced into
// script text: the JSON text travels as one string (no second escaping, no large source for
// WebKit to parse) and the page reads it with JSON.parse, which keeps every key an own property
// ("__proto__" included) as the page's own JSON.parse would.
constexpr std::string_view kSettleBody =
    "window.__dozezaviv_settle && window.__dozezaviv_settle(callback, ok === 1, JSON.parse(json));";
constexpr std::string_view kDeliverBody =
    "window.__dozezaviv_deliver && window.__dozezaviv_deliver(event, JSON.parse(json));";

// JSON text as a string argument that owns the text, without copying it. The text is nlohmann's
// output (valid UTF-8, control characters escaped), so it holds no NUL and needs no check.
GVariant* json_argument(std::string json) {
    auto* held = new std::string(std::move(json));
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, TRUE,
                                   [](gpointer text) { delete static_cast<std::string*>(text); }, held);
}

// The a{sv} arguments of one call, owned by the caller (not floating).
GVariant* call_arguments(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : entries) g_variant_builder_add(&builder, "{sv}", name, value);
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

void GtkShell::Impl::ensure_bridge() {
    if (context != nullptr) return;
    launch_key = random_key();
    const std::optional<std::string> backend = backend_origin(shell_options.backend_url);
    const std::optional<std::string> cloud = backend_origin(shell_options.cloud_chat_url);
    content_policy = content_security_policy(backend, cloud);
    page_backend_url = backend ? json_text(core::Json(shell_options.backend_url)) : "null";
    page_cloud_url = cloud ? json_text(core::Json(shell_options.cloud_chat_url)) : "null";
    if (launch_key.empty()) core::log::error(kGtkLogTarget, "No random key for the bridge: pages cannot call commands");
    std::vector<std::string> skipped;
    policy = make_admission_policy(launch_key, shell_options.admitted_origins, shell_options.roles, &skipped);
    for (const std::string& origin : skipped) core::log::warn(kGtkLogTarget, "Ignored the admitted origin " + origin);

    // Website data (storage, caches) of our pages lives with the application's data.
    WebKitWebsiteDataManager* data = nullptr;
    if (core::Result<std::filesystem::path> dir = shell.data_dir()) {
        const std::string base = (*dir / "webview").string();
        const std::string cache = (*dir / "webview" / "cache").string();
        data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const std::string scheme(kAssetScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, this, nullptr);

    // Every log record reaches the pages as "log://log". The forwarder holds the lifeline, not the
    // shell, since a record may be written on any thread at any time.
    core::log::set_forwarder([weak = std::weak_ptr<Lifeline>(lifeline), impl = this](
                                 core::log::Level level, std::string_view target, std::string_view message) {
        if (t_forwarding_log) return;
        const std::shared_ptr<Lifeline> life = weak.lock();
        if (!life) return;
        core::Json payload = core::Json::object();
        payload["level"] = level_number(level);
        payload["message"] = "[" + std::string(target) + "] " + std::string(message);
        auto job = [impl, payload = std::move(payload)] {
            t_forwarding_log = true;
            impl->emit_to_pages(nullptr, "log://log", payload);
            t_forwarding_log = false;
        };
        if (std::this_thread::get_id() == life->ui_thread) {
            if (life->alive && !impl->destroying) job();
            return;
        }
        post_job(life, std::move(job));
    });
}

void GtkShell::Impl::stop_bridge() {
    if (context != nullptr) core::log::set_forwarder(nullptr);
}

void GtkShell::Impl::add_user_scripts(WindowRecord& record) {
    const std::string own_pattern = std::string(kAssetOrigin) + "/*";
    const std::array<const gchar*, 2> own_allow{own_pattern.c_str(), nullptr};
    const std::string own_source = own_page_script(launch_key, record.label, page_backend_url, page_cloud_url);
    WebKitUserScript* own = webkit_user_script_new(own_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_allow.data(), nullptr);
    webkit_user_content_manager_add_script(record.content, own);
    webkit_user_script_unref(own);

    std::vector<std::string> patterns;
    for (const Origin& origin : policy.outside_origins) {
        if (std::optional<std::string> pattern = script_pattern(origin)) patterns.push_back(std::move(*pattern));
    }
    if (!patterns.empty()) {
        std::vector<const gchar*> allow;
        for (const std::string& pattern : patterns) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        const std::string source(kOutsidePageScript);
        WebKitUserScript* outside = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
        webkit_user_content_manager_add_script(record.content, outside);
        webkit_user_script_unref(outside);
    }

    for (const std::string& source : page_scripts) add_page_script(record, source);

    g_signal_connect(record.content, "script-message-received::dozezaviv", G_CALLBACK(on_script_message_signal),
                     &record);
    webkit_user_content_manager_register_script_message_handler(record.content, kMessageHandler);
}

void GtkShell::Impl::add_page_script(WindowRecord& record, const std::string& source) {
    if (record.content == nullptr) return;  // no page yet: it gets every page script when it is made
    const std::string own_pattern = std::string(kAssetOrigin) + "/*";
    const std::array<const gchar*, 2> own_allow{own_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_allow.data(), nullptr);
    webkit_user_content_manager_add_script(record.content, script);
    webkit_user_script_unref(script);
}

void GtkShell::Impl::on_script_message(WindowRecord& record, std::string_view text) {
    const std::optional<Origin> origin = parse_origin(record.committed_uri);
    const std::string where = origin ? to_string(*origin) : "a page without an origin";
    core::Result<BridgeMessage> message = parse_bridge_message(text);
    if (!message) {
        core::log::warn(kGtkLogTarget, "Refused a message from window `" + record.label + "` at " + where + ": " +
                                           message.error());
        return;
    }
    const Admission admission = admit(*message, record.committed_uri, record.label, policy);
    if (!admission.accepted) {
        core::log::warn(kGtkLogTarget, "Refused " + describe(*message) + " from window `" + record.label + "` at " +
                                           where + ": " + std::string(admission.reason));
        return;
    }

    switch (message->kind) {
        case BridgeMessage::Kind::Invoke: {
            Reply::Sink sink = [](ReplyValue) {};
            if (message->callback) {
                sink = [weak = std::weak_ptr<Lifeline>(lifeline), impl = this, label = record.label,
                        generation = record.page_generation, callback = *message->callback](ReplyValue value) mutable {
                    const std::shared_ptr<Lifeline> life = weak.lock();
                    if (!life) return;
                    auto deliver = [impl, label, generation, callback, value = std::move(value)]() mutable {
                        impl->settle(label, generation, callback, std::move(value));
                    };
                    if (std::this_thread::get_id() == life->ui_thread) {
                        if (life->alive) deliver();
                        return;
                    }
                    if (!post_job(life, std::move(deliver))) {
                        core::log::info(kGtkLogTarget, "Dropped the reply to call " + std::to_string(callback) +
                                                           " of window `" + label + "`: the window system has stopped");
                    }
                };
            }
            // A copy: the command may close the window, and its record with it.
            const std::string label = record.label;
            shell.deliver_page_invoke(label, std::move(message->cmd), std::move(message->args), Reply(std::move(sink)));
            return;
        }
        case BridgeMessage::Kind::Emit:
            shell.deliver_page_event(PageEvent{std::move(message->event), record.label, std::move(message->payload_json)});
            return;
        case BridgeMessage::Kind::Log:
            core::log::write(message->level, "webview", message->message);
            return;
        case BridgeMessage::Kind::Painted:
            gtk_widget_set_opacity(GTK_WIDGET(record.view), 1.0);
            return;
    }
}

void GtkShell::Impl::settle(const std::string& label, uint64_t generation, uint64_t callback, ReplyValue value) {
    WindowRecord* record = find(label);
    if (record == nullptr) {
        core::log::info(kGtkLogTarget, "Dropped the reply to call " + std::to_string(callback) + ": window `" + label +
                                           "` is gone");
        return;
    }
    if (record->page_generation != generation) {
        core::log::info(kGtkLogTarget, "Dropped the reply to call " + std::to_string(callback) + " of window `" +
                                           label + "`: its page has changed");
        return;
    }
    GVariant* arguments = call_arguments({{"callback", g_variant_new_uint64(callback)},
                                          {"ok", g_variant_new_int32(value.ok ? 1 : 0)},
                                          {"json", json_argument(std::move(value.json))}});
    call(*record, kSettleBody, arguments);
    g_variant_unref(arguments);
}

void GtkShell::Impl::emit_to_pages(const std::string* target, std::string_view event, const core::Json& payload) {
    if (!on_ui() || destroying) return;
    // An event name that is not valid UTF-8 has its bad bytes replaced, as a string argument must.
    GVariant* name = g_variant_new_take_string(g_utf8_make_valid(event.data(), static_cast<gssize>(event.size())));
    GVariant* arguments = call_arguments({{"event", name}, {"json", json_argument(json_text(payload))}});
    for (const auto& [label, record] : windows) {
        if (target != nullptr && label != *target) continue;
        // Events carry the application's own data: only our pages get them.
        if (parse_origin(record->committed_uri) != own_origin()) continue;
        call(*record, kDeliverBody, arguments);
    }
    g_variant_unref(arguments);
}

void GtkShell::Impl::call(WindowRecord& record, std::string_view body, GVariant* arguments) {
    if (record.view == nullptr) return;
    webkit_web_view_call_async_javascript_function(record.view, body.data(), static_cast<gssize>(body.size()),
                                                   arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::evaluate(WindowRecord& record, const std::string& script) {
    if (record.view == nullptr) return;
    webkit_web_view_evaluate_javascript(record.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace platform
