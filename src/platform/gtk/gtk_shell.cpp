// The GTK shell's life: starting GTK, the loop and the UI thread's queue, the single running
// instance and the documents it is asked to open, message boxes, and quitting. Windows are in
// gtk_windows.cpp, the bridge in gtk_bridge.cpp, the menu bar in gtk_menu.cpp.
#include <atomic>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

#include <glib-unix.h>

#include "core/logging.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace platform {
namespace {

// Runs one job; a failing job must not take the loop down with it.
void run_job(Shell::Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        core::log::error(kGtkLogTarget, std::string("UI job failed: ") + e.what());
    } catch (...) {
        core::log::error(kGtkLogTarget, "UI job failed with an unknown exception");
    }
}

// Runs the jobs queued when it starts; what they queue waits for the next round, so that a flood
// of posts never starves the window system.
gboolean run_queue_round(gpointer data) {
    Lifeline& lifeline = **static_cast<std::shared_ptr<Lifeline>*>(data);
    std::deque<Shell::Job> round;
    {
        const std::lock_guard lock(lifeline.mutex);
        round.swap(lifeline.queue);
    }
    for (Shell::Job& job : round) {
        if (lifeline.alive) run_job(job);
    }
    const std::lock_guard lock(lifeline.mutex);
    if (!lifeline.queue.empty()) return G_SOURCE_CONTINUE;
    lifeline.scheduled = false;
    return G_SOURCE_REMOVE;
}

void free_lifeline_reference(gpointer data) { delete static_cast<std::shared_ptr<Lifeline>*>(data); }

gboolean on_quit_signal(gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    core::log::info(kGtkLogTarget, "Quitting on a termination signal");
    impl->quit_loop(0);
    return G_SOURCE_CONTINUE;
}

// The running instance is asked to open files (a second launch, a file manager's "Open With").
void on_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    std::vector<std::string> documents;
    for (gint i = 0; i < n_files; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        documents.emplace_back(uri);
        g_free(uri);
    }
    impl->deliver_open_documents(documents);
}

// A second launch without documents, or the desktop's launcher: the application decides what
// comes forward.
void on_application_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    core::log::info(kGtkLogTarget, "Asked to come forward");
    impl->deliver_activate();
}

void on_dialog_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

void on_dialog_destroy(GtkWidget*, gpointer data) {
    auto* open = static_cast<GtkShell::Impl::OpenDialog*>(data);
    open->widget = nullptr;
    if (open->dismissed) {
        // Taken out first: the callback may show another box.
        auto dismissed = std::move(open->dismissed);
        open->dismissed = nullptr;
        dismissed();
    }
}

}  // namespace

bool post_job(const std::shared_ptr<Lifeline>& lifeline, Shell::Job job) {
    const std::lock_guard lock(lifeline->mutex);
    if (!lifeline->accepting) return false;
    lifeline->queue.push_back(std::move(job));
    if (!lifeline->scheduled) {
        lifeline->scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_queue_round, new std::shared_ptr<Lifeline>(lifeline),
                        free_lifeline_reference);
    }
    return true;
}

void run_queued_jobs(Lifeline& lifeline) {
    for (;;) {
        Shell::Job job;
        {
            const std::lock_guard lock(lifeline.mutex);
            if (lifeline.queue.empty()) return;
            job = std::move(lifeline.queue.front());
            lifeline.queue.pop_front();
        }
        if (lifeline.alive) run_job(job);
    }
}

// --- Impl -----------------------------------------------------------------------------------

GtkShell::Impl::Impl(GtkShell& owner, GtkShellOptions options_given) : shell(owner), shell_options(std::move(options_given)) {
    lifeline->ui_thread = std::this_thread::get_id();
}

bool GtkShell::Impl::on_ui() const { return std::this_thread::get_id() == lifeline->ui_thread; }

WindowRecord* GtkShell::Impl::find(std::string_view label) {
    // After the loop has ended the facade may call hooks from other threads; they find nothing.
    if (!on_ui() || destroying) return nullptr;
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void GtkShell::Impl::quit_loop(int code) {
    if (!exit_code) exit_code = code;
    if (loop != nullptr) g_main_loop_quit(loop);
}

void GtkShell::Impl::dismiss_dialogs() {
    std::vector<GtkWidget*> open;
    for (const auto& dialog : dialogs) {
        if (dialog->widget != nullptr) open.push_back(dialog->widget);
    }
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    dialogs.clear();
}

void GtkShell::Impl::deliver_open_documents(const std::vector<std::string>& documents) {
    shell.deliver_open_documents(documents);
}

void GtkShell::Impl::deliver_activate() { shell.deliver_activate(); }

// --- GtkShell -------------------------------------------------------------------------------

core::Result<void> GtkShell::init_toolkit() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        gdk_set_allowed_backends("x11");
        started = gtk_init_check(nullptr, nullptr) != FALSE;
    });
    if (!started) return core::fail("Failed to open the display");
    return {};
}

GtkShell::GtkShell(core::Runtime& runtime, PathOptions paths, GtkShellOptions options)
    : Shell(runtime, std::move(paths)), impl_(std::make_unique<Impl>(*this, std::move(options))) {
    if (core::Result<void> started = init_toolkit(); !started) {
        impl_->toolkit_error = started.error();
        core::log::error(kGtkLogTarget, started.error());
        return;
    }
    // Every window of the process carries the icon, message boxes (the About box) too.
    if (GdkPixbuf* icon = window_icon(impl_->shell_options.icon)) gtk_window_set_default_icon(icon);
    // From here on a termination signal ends the application the orderly way, also when it comes
    // during start-up (run() then returns at once); SIGHUP means the terminal or session that
    // started us went away.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        impl_->signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, impl_.get()));
    }
}

GtkShell::~GtkShell() {
    Impl& impl = *impl_;
    for (const guint source : impl.signal_sources) g_source_remove(source);
    impl.stop_bridge();
    {
        const std::lock_guard lock(impl.lifeline->mutex);
        impl.lifeline->accepting = false;
    }
    // Threads waiting on the UI thread get their answers before the windows go.
    run_queued_jobs(*impl.lifeline);
    impl.dismiss_dialogs();
    impl.destroying = true;
    std::vector<GtkWidget*> windows;
    for (const auto& [label, record] : impl.windows) windows.push_back(GTK_WIDGET(record->window));
    for (GtkWidget* window : windows) gtk_widget_destroy(window);
    impl.windows.clear();
    if (impl.application != nullptr) {
        g_signal_handlers_disconnect_by_data(impl.application, &impl);
        g_object_unref(impl.application);
    }
    if (impl.context != nullptr) g_object_unref(impl.context);
    impl.lifeline->alive = false;
}

bool GtkShell::on_ui_thread() const { return impl_->on_ui(); }

void GtkShell::run_beside_windows(const std::function<void()>& work) {
    if (!impl_->toolkit_error.empty()) {
        work();
        return;
    }
    std::atomic<bool> done = false;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    if (error) std::rethrow_exception(error);
}

namespace {

struct FirstFrameJob {
    std::weak_ptr<Lifeline> lifeline;
    Shell::Job job;
    gulong handler = 0;
};

// After the window's first draw: the job is queued behind the frame being finished.
gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* waiting = static_cast<FirstFrameJob*>(data);
    Shell::Job job = std::move(waiting->job);
    const std::shared_ptr<Lifeline> life = waiting->lifeline.lock();
    g_signal_handler_disconnect(widget, waiting->handler);  // frees `waiting`
    if (life) post_job(life, std::move(job));
    return FALSE;
}

}  // namespace

void GtkShell::after_first_frame(const std::string& label, Job job) {
    WindowRecord* record = impl_->on_ui() ? impl_->find(label) : nullptr;
    GtkWidget* widget = record != nullptr ? GTK_WIDGET(record->window) : nullptr;
    // A hidden window draws nothing: the job need not wait.
    if (widget == nullptr || gtk_widget_get_visible(widget) == FALSE) {
        run_job(job);
        return;
    }
    auto* waiting = new FirstFrameJob{impl_->lifeline, std::move(job)};
    waiting->handler = g_signal_connect_data(widget, "draw", G_CALLBACK(on_first_draw), waiting,
                                             [](gpointer data, GClosure*) { delete static_cast<FirstFrameJob*>(data); },
                                             G_CONNECT_AFTER);
}

bool GtkShell::post_to_ui(Job job) { return post_job(impl_->lifeline, std::move(job)); }

bool GtkShell::register_instance(const std::vector<std::string>& documents) {
    Impl& impl = *impl_;
    if (!impl.toolkit_error.empty()) return true;
    if (impl.application == nullptr) {
        if (g_application_id_is_valid(impl.shell_options.application_id.c_str()) == FALSE) {
            core::log::warn(kGtkLogTarget, "Invalid application id, running as one of many: " + impl.shell_options.application_id);
            return true;
        }
        impl.application = g_application_new(impl.shell_options.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
        g_signal_connect(impl.application, "open", G_CALLBACK(on_open), &impl);
        g_signal_connect(impl.application, "activate", G_CALLBACK(on_application_activate), &impl);
    }
    GError* error = nullptr;
    if (g_application_register(impl.application, nullptr, &error) == FALSE) {
        core::log::warn(kGtkLogTarget, std::string("Single instance unavailable, running as one of many: ") +
                                           (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return true;
    }
    if (g_application_get_is_remote(impl.application) == FALSE) return true;

    if (documents.empty()) {
        g_application_activate(impl.application);
    } else {
        std::vector<GFile*> files;
        for (const std::string& document : documents) files.push_back(g_file_new_for_commandline_arg(document.c_str()));
        g_application_open(impl.application, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* file : files) g_object_unref(file);
    }
    // The calls above are queued on the bus connection; send them before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(impl.application)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    core::log::info(kGtkLogTarget, "Another instance is running; handed it " + std::to_string(documents.size()) +
                                       " document(s)");
    return false;
}

int GtkShell::run() {
    Impl& impl = *impl_;
    if (impl.toolkit_error.empty() && !impl.exit_code) {
        impl.loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(impl.loop);
        g_main_loop_unref(impl.loop);
        impl.loop = nullptr;
    }
    {
        const std::lock_guard lock(impl.lifeline->mutex);
        impl.lifeline->accepting = false;
    }
    // What other threads queued still runs, and threads waiting on a message box go on.
    run_queued_jobs(*impl.lifeline);
    impl.dismiss_dialogs();
    if (!impl.toolkit_error.empty()) return impl.exit_code.value_or(1);
    return impl.exit_code.value_or(0);
}

void GtkShell::ui_exit(int code) { impl_->quit_loop(code); }

void GtkShell::ui_add_page_script(const std::string& source) {
    Impl& impl = *impl_;
    if (!impl.on_ui() || impl.destroying) return;
    impl.page_scripts.push_back(source);
    // A window whose page is not made yet gets every page script when it is (load_page).
    for (const auto& [label, record] : impl.windows) {
        if (record->content != nullptr) impl.add_page_script(*record, source);
    }
}

void open_in_default_browser(const std::string& uri) {
    GError* error = nullptr;
    if (gtk_show_uri_on_window(nullptr, uri.c_str(), GDK_CURRENT_TIME, &error) == FALSE) {
        core::log::warn(kGtkLogTarget, std::string("Could not open an outside page in the browser: ") +
                                           (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

void GtkShell::ui_show_message_dialog(const MessageDialog& dialog, std::function<void()> dismissed) {
    Impl& impl = *impl_;
    if (!impl.on_ui() || !impl.toolkit_error.empty() || impl.destroying) {
        dismissed();
        return;
    }
    GtkWindow* parent = nullptr;
    if (dialog.parent_label) {
        if (WindowRecord* record = impl.find(*dialog.parent_label)) parent = record->window;
    }
    GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    std::erase_if(impl.dialogs, [](const auto& open) { return open->widget == nullptr; });
    auto open = std::make_unique<Impl::OpenDialog>(Impl::OpenDialog{widget, std::move(dismissed)});
    g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), nullptr);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_dialog_destroy), open.get());
    impl.dialogs.push_back(std::move(open));
    gtk_widget_show(widget);
}

void* GtkShell::native_window(const std::string& label) {
    WindowRecord* record = impl_->find(label);
    return record != nullptr ? record->window : nullptr;
}

void* GtkShell::native_web_view(const std::string& label) {
    WindowRecord* record = impl_->find(label);
    return record != nullptr ? record->view : nullptr;
}

}  // namespace platform
