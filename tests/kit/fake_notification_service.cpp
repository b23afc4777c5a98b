// The fake notification service (see fake_notification_service.h), on GDBus: a thread of its own
// runs a private main context with the connection, the exported object and the owned name.
#include "kit/fake_notification_service.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

#include "kit/fake_program.h"

namespace testkit {

// Shared by the service thread and the test's threads. The mutex guards received and next_id;
// capabilities is filled in before the thread starts and only read afterwards, so it needs no
// lock. The connection is made, used and closed on the service thread alone.
struct FakeNotificationService::State {
    mutable std::mutex mutex;
    std::vector<ReceivedNotification> received;
    // Counts up by one for each Notify, so the first notification is answered with id 1 and the
    // second with 2.
    uint32_t next_id = 1;
    std::vector<std::string> capabilities;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
};

namespace {

// GDBus checks incoming calls against this description: an undeclared method or arguments of
// another signature are refused before on_method_call runs, which is why the handler can unpack
// its parameters without checking them.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Runs on the service thread, from its main loop. Each branch answers the invocation exactly once,
// which also gives up the handler's hold on it, so nothing may touch the invocation after that.
void on_method_call(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                    const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* state = static_cast<FakeNotificationService::State*>(user_data);
    const std::string name = method;
    if (name == "Notify") {
        const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        // The "&s" items borrow their text from parameters and are not freed, while "as" and
        // "a{sv}" hand out iterators that this function owns and must free.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
                      &hints, &timeout);
        // Copies the borrowed texts into strings that outlive the call. The replaced id and the
        // timeout are unpacked only because the signature has them; they are not recorded, and a
        // replacing call gets a new entry and a new id too.
        ReceivedNotification received{app_name, icon, summary, body, {}, {}};
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) received.actions.emplace_back(action);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed, but each round hands over a new reference to the value, hence the
        // unref at the end of the round.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            // Printed without type annotations, in GVariant's own notation: a string hint abc is
            // recorded as 'abc', quotes included.
            gchar* text = g_variant_print(value, FALSE);
            received.hints[key] = text;
            g_free(text);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        guint32 id = 0;
        {
            // The record is stored before the reply goes out, so a client that already has its id
            // can count on received() showing the notification.
            const std::lock_guard lock(state->mutex);
            state->received.push_back(std::move(received));
            id = state->next_id++;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
        // Builds the null-terminated pointer array that "^as" expects. The pointers refer to the
        // strings in state, and g_variant_new copies the text.
        std::vector<const gchar*> capabilities;
        for (const std::string& capability : state->capabilities) capabilities.push_back(capability.c_str());
        capabilities.push_back(nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities.data()));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1.0", "1.2"));
    } else {
        // Of the declared methods only CloseNotification gets here. A null value is sent as an
        // empty reply; the record stays and no NotificationClosed signal follows.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// The two null entries are the property getter and setter, which are not needed because the
// interface declares no properties.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Connects, exports the object and owns the name, on the service thread. Empty on success.
std::string serve(FakeNotificationService::State* state) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return "no session bus";
    GError* error = nullptr;
    // A connection of its own rather than GLib's shared session one, so closing it later affects
    // nobody else. The first flag authenticates as a client, the second registers with the bus so
    // that the connection gets a unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    // Stored before the steps that can still fail, so that the thread closes the connection on
    // those paths too.
    state->connection = connection;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // GDBus delivers calls on the main context that is the thread's default at this moment, so the
    // private context must have been pushed before. The object is exported before the name is
    // requested, so whoever sees the name finds the object there.
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &kVTable,
                                      state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Flag 4 tells the bus not to queue: a name that another connection holds is refused instead
    // of being handed over at some later time.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (reply == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // Code 1 means that this connection is now the name's owner; any other answer becomes a
    // startup failure.
    if (result != 1) return "the name org.freedesktop.Notifications is taken";
    return {};
}

}  // namespace

// Starts the service thread and blocks until serve has reported, so a test may post a notification
// as soon as the constructor returns.
FakeNotificationService::FakeNotificationService(std::vector<std::string> capabilities)
    : state_(std::make_shared<State>()) {
    state_->capabilities = std::move(capabilities);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    std::promise<std::string> ready;
    std::future<std::string> started = ready.get_future();
    State* state = state_.get();
    state_->thread = std::thread([state, &ready] {
        // Must come before serve, which registers the object on the thread's default context.
        g_main_context_push_thread_default(state->context);
        const std::string failure = serve(state);
        // Reported before the loop starts, as the constructor is waiting for it. A call that
        // arrives in between waits in the context until the loop runs.
        ready.set_value(failure);
        // After a failure the loop is skipped and the thread goes straight to its cleanup, so the
        // join in the constructor ends.
        if (failure.empty()) g_main_loop_run(state->loop);
        if (state->connection != nullptr) {
            // Closed here, so that the name is free again for the next service.
            g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
            g_object_unref(state->connection);
        }
        g_main_context_pop_thread_default(state->context);
    });
    const std::string failure = started.get();
    if (!failure.empty()) {
        // The destructor does not run when a constructor throws, and destroying a std::thread that
        // is still joinable would terminate the program.
        state_->thread.join();
        throw std::runtime_error("fake notification service: " + failure);
    }
}

FakeNotificationService::~FakeNotificationService() {
    // The quit is queued on the service thread's context instead of being called from here: a quit
    // that came before g_main_loop_run would be lost, while a queued one is handled once the loop
    // runs.
    g_main_context_invoke(
        state_->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

// Answers a copy made under the lock, which later notifications do not change.
std::vector<ReceivedNotification> FakeNotificationService::received() const {
    const std::lock_guard lock(state_->mutex);
    return state_->received;
}

// Keeps the last snapshot polled: it may hold more than count entries, and after a timeout it
// holds the fewer that did arrive.
std::vector<ReceivedNotification> FakeNotificationService::wait_for(size_t count,
                                                                    std::chrono::milliseconds timeout) const {
    std::vector<ReceivedNotification> got;
    poll_until([&] {
        got = received();
        return got.size() >= count;
    }, timeout);
    return got;
}

}  // namespace testkit
