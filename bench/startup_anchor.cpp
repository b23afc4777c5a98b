// The anchors of the start-up benchmark, one program with two modes:
//   dz_bench_startup_anchor window   a plain GTK window in the loading window's colour, with WebKit
//                                    linked but no WebKit object made: how soon any window can
//                                    show colour here;
//   dz_bench_startup_anchor page     a minimal GTK + WebKitGTK program that paints one page (the
//                                    loading window's colour with a white box in the middle): how
//                                    soon WebKit can paint a page here, with WebKit's defaults;
//   dz_bench_startup_anchor page-app-policy
//                                    the same page with the app's rendering policy: hardware
//                                    acceleration off where no GPU render node exists, as the
//                                    app's web views do.
// Both are 900 × 700, centred and frameless, like the loading window, and run until killed.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style=\"margin:0;height:100vh;background:#2f5bea;display:flex;"
    "align-items:center;justify-content:center\"><div style=\"width:240px;height:60px;background:#fff\">"
    "</div></body></html>";

GtkWidget* framed_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

// The app's test for a GPU: a DRM render node.
bool gpu_render_node_present() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    GtkWidget* window = framed_window();
    if (mode == "window") {
        // Linked, not started: the dynamic loading of WebKit is part of what is measured.
        if (webkit_get_major_version() == 0) return 1;
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "* { background-color: #2f5bea; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    } else if (mode == "page" || mode == "page-app-policy") {
        GtkWidget* view = webkit_web_view_new();
        if (mode == "page-app-policy" && !gpu_render_node_present()) {
            webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    } else {
        return 2;
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
