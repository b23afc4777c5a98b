// Revealing files in the desktop's file manager (see file_reveal.h). GDBus carries the call; its
// connection has its own worker thread, so a synchronous call needs no main loop here.
#include "platform/file_reveal.h"

#include <system_error>
#include <thread>

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/logging.h"
#include "platform/detached_process.h"

namespace platform {
namespace {

// Asks the session bus to show a file and, if that fails, starts an opener on the file's folder.
// The blocking sequence runs on a detached thread that holds its own copies of the revealer and
// the path, so the caller may drop both at once. Between the steps an empty string means success
// and any other text is the cause to log. The recording variant only appends paths under a mutex
// and wakes its waiters.
constexpr std::string_view kLogTarget = "reveal";

// ShowItems([uri], "") on the session bus; the error text when it did not go through.
std::string show_in_file_manager(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string text = error != nullptr ? error->message : "no URI for the path";
        if (error != nullptr) g_error_free(error);
        return text;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_free(uri);
        std::string text = error != nullptr ? error->message : "no session bus";
        if (error != nullptr) g_error_free(error);
        return text;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    // The builder is consumed by g_variant_new and the floating tuple by the call, so neither is
    // released here. With no reply type given, any reply counts as success and its content is not
    // read.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(timeout.count()), nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
    }
    std::string text = error != nullptr ? error->message : "no reply";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

DesktopFileRevealer::DesktopFileRevealer(std::string opener, std::chrono::milliseconds bus_timeout)
    : opener_(std::move(opener)), bus_timeout_(bus_timeout) {}

void DesktopFileRevealer::reveal(const std::filesystem::path& file) {
    try {
        std::thread([self = *this, file] { (void)self.reveal_now(file); }).detach();
    } catch (const std::system_error& error) {
        core::log::warn(kLogTarget, fmt::format("Could not reveal {}: {}", file.string(), error.what()));
    }
}

bool DesktopFileRevealer::reveal_now(const std::filesystem::path& file) const {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return false;
    const std::string failure = show_in_file_manager(absolute, bus_timeout_);
    if (failure.empty()) return true;
    core::log::info(kLogTarget, fmt::format("No file manager showed {} ({}); opening its folder", file.string(), failure));
    // An absolute folder begins with "/", so the opener cannot read it as an option.
    const std::filesystem::path folder = absolute.parent_path();
    // Only a failed start is noticed, since the opener's exit status does not come back here.
    core::Result<pid_t> started = start_detached(core::ProcessSpec{.argv = {opener_, folder.string()}});
    if (!started) core::log::warn(kLogTarget, fmt::format("Could not open {}: {}", folder.string(), started.error()));
    return false;
}

void RecordingFileRevealer::reveal(const std::filesystem::path& file) {
    {
        const std::lock_guard lock(mutex_);
        revealed_.push_back(file);
    }
    // Waiters may want different counts, so all are woken, and after the unlock so that they can
    // take the mutex at once.
    changed_.notify_all();
}

std::vector<std::filesystem::path> RecordingFileRevealer::revealed() const {
    const std::lock_guard lock(mutex_);
    return revealed_;
}

std::vector<std::filesystem::path> RecordingFileRevealer::wait_for(size_t count,
                                                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so files recorded earlier count and a count of 0
    // returns immediately. After a time-out the list may hold fewer than `count` files.
    changed_.wait_for(lock, timeout, [&] { return revealed_.size() >= count; });
    return revealed_;
}

}  // namespace platform
