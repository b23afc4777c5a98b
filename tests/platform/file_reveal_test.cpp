// Revealing a written file: a fake file manager on a private session bus receives ShowItems with
// the file's URI; with no file manager on the bus, or no bus at all, the file's folder goes to a
// fake xdg-open on PATH instead.
#include "platform/file_reveal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/xvfb.h"

namespace {

namespace fs = std::filesystem;

// org.freedesktop.FileManager1 on the session bus, served by a thread of its own.
class FakeFileManager {
public:
    // The bus work happens on the new thread, and its outcome comes back through the promise: an
    // empty text for success, otherwise the error. The constructor waits for it, so a test that
    // has a manager can send it calls straight away.
    FakeFileManager() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<std::string> ready;
        std::future<std::string> started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            // GDBus delivers an object's method calls in the context that is the thread's default
            // at registration. This must therefore come before serve(), or the calls would not
            // reach the loop that runs below.
            g_main_context_push_thread_default(context_);
            const std::string failure = serve();
            ready.set_value(failure);
            if (failure.empty()) g_main_loop_run(loop_);
            // serve() can fail after it has connected, when the name request fails, so the
            // connection is tested by itself and not by the result.
            if (connection_ != nullptr) {
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
            }
            g_main_context_pop_thread_default(context_);
        });
        const std::string failure = started.get();
        if (!failure.empty()) {
            // An object whose constructor throws gets no destructor call, and destroying a
            // std::thread that is still joinable ends the program, so the thread is joined before
            // the throw.
            thread_.join();
            throw std::runtime_error("fake file manager: " + failure);
        }
    }
    ~FakeFileManager() {
        // The quit is handed to the loop's own context as a one-time callback. join() then waits
        // until the thread has closed its connection. The loop and the context are released last
        // because the thread uses them until it ends.
        g_main_context_invoke(
            context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<std::vector<std::string>> calls() const {
        // on_call appends on the manager's thread while a test reads from its own, so the list is
        // copied under the lock.
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // GDBus takes plain function pointers, so the object comes back through the user data that
        // serve() gives at registration.
        auto* self = static_cast<FakeFileManager*>(data);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // `as` yields an iterator that must be freed, and `&s` a string borrowed from the
            // parameters. emplace_back copies each URI, so the record outlives the message.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            std::vector<std::string> call;
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) call.emplace_back(uri);
            g_variant_iter_free(uris);
            const std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(call));
        }
        // The answer goes out after the call has been recorded, so a caller that waits for the
        // answer finds its call in calls() at once.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string serve() {
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        static constexpr const char* kXml = R"(<node><interface name="org.freedesktop.FileManager1">
            <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
          </interface></node>)";
        GError* error = nullptr;
        // This is a connection of its own to the address the environment holds now. GLib's shared
        // session connection is cached for the process and could still belong to an earlier test's
        // bus.
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The object is registered before the name is requested, so whoever finds the name on the
        // bus finds the object behind it.
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
        g_variant_unref(reply);
        return {};
    }

    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

class FileRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_recording_program(temp_ / "bin" / "xdg-open", records_);
        // The folder with the recording program goes first on PATH, so a search for xdg-open finds
        // it before an installed one.
        path_.emplace("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
        testkit::write_file(file_, "a,b\n");
    }

    // records_ and file_ are initialised from temp_, so it has to be declared before them.
    testkit::TempDir temp_;
    fs::path records_ = temp_ / "records";
    fs::path file_ = temp_ / "out dir" / "report #1.csv";
    std::optional<testkit::ScopedEnv> path_;
};

TEST_F(FileRevealTest, TheFileManagerShowsTheFileByItsUri) {
    testkit::SessionBus bus;
    // The manager comes after the bus because serve() reads the bus address from the environment,
    // and for the same reason it is destroyed before the bus.
    FakeFileManager manager;
    platform::DesktopFileRevealer revealer;
    EXPECT_TRUE(revealer.reveal_now(file_));
    ASSERT_EQ(manager.calls().size(), 1u);
    gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
    EXPECT_EQ(manager.calls()[0], std::vector<std::string>{uri});
    g_free(uri);

    revealer.reveal(file_);  // the same, on a thread of its own
    // reveal() does not wait for the file manager, so the count is polled. The check after it
    // shows that the fallback program was not used for either request.
    EXPECT_TRUE(testkit::poll_until([&] { return manager.calls().size() == 2; }));
    EXPECT_TRUE(testkit::recorded_calls(records_, "xdg-open").empty());
}

TEST_F(FileRevealTest, WithoutAFileManagerTheFolderIsOpened) {
    testkit::SessionBus bus;  // a bus, but nobody owns the file manager's name
    platform::DesktopFileRevealer revealer;
    // False means that the file manager did not show the file. xdg-open runs as a process of its
    // own, so its record is waited for and not read at once.
    EXPECT_FALSE(revealer.reveal_now(file_));
    const auto calls = testkit::wait_for_calls(records_, "xdg-open", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{file_.parent_path().string()});
}

TEST_F(FileRevealTest, WithoutASessionBusTheFolderIsOpened) {
    // The address is well formed but has no socket behind it, so connecting itself fails. In the
    // test before, the bus answers and it is the name that has no owner.
    testkit::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp_ / "no-bus").string());
    platform::DesktopFileRevealer revealer;
    revealer.reveal(file_);
    const auto calls = testkit::wait_for_calls(records_, "xdg-open", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{file_.parent_path().string()});
}

}  // namespace
