// Pictures the GTK shell draws itself, without the web engine: the placeholder a window shows from
// its first frame until its page paints over it (the page's background and logo, so the user sees
// the page's colours at once instead of a black or white box), and the windows' icon. Also the
// check for a GPU render node, which decides how WebKit renders.
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "core/logging.h"
#include "platform/asset_protocol.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace platform {
namespace {

// An embedded picture at `size` × `size` pixels; null when it is missing or cannot be read.
GdkPixbuf* load_picture(const std::string& asset, int size) {
    const core::Result<Asset> found = resolve_asset("/" + asset);
    if (!found) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, size, size);
    GError* error = nullptr;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(found->body.data()),
                                              found->body.size(), &error) != FALSE &&
                      gdk_pixbuf_loader_close(loader, &error) != FALSE;
    GdkPixbuf* picture = nullptr;
    if (read) {
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture != nullptr) g_object_ref(picture);
    } else {
        core::log::warn(kGtkLogTarget, "Could not read the picture " + asset + ": " +
                                           (error != nullptr ? error->message : "unknown error"));
        if (error == nullptr) gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_clear_error(&error);
    g_object_unref(loader);
    return picture;
}

struct Placeholder {
    GdkRGBA start{1, 1, 1, 1};
    std::optional<GdkRGBA> end;
    GdkPixbuf* logo = nullptr;
    double lift = 0;

    ~Placeholder() {
        if (logo != nullptr) g_object_unref(logo);
    }
};

std::optional<GdkRGBA> colour_of(const std::optional<std::string>& text) {
    GdkRGBA colour{};
    if (!text || gdk_rgba_parse(&colour, text->c_str()) == FALSE) return std::nullopt;
    colour.alpha = 1.0;
    return colour;
}

// Paints as CSS paints linear-gradient(160deg, start, end): the gradient line runs through the
// middle at 160 degrees clockwise from "up", just long enough to reach the corners.
gboolean draw_placeholder(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* placeholder = static_cast<const Placeholder*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    if (placeholder->end) {
        const double angle = 160.0 * G_PI / 180.0;
        const double dx = std::sin(angle);
        const double dy = -std::cos(angle);
        const double half = (std::abs(width * dx) + std::abs(height * dy)) / 2;
        cairo_pattern_t* gradient = cairo_pattern_create_linear(width / 2 - dx * half, height / 2 - dy * half,
                                                                width / 2 + dx * half, height / 2 + dy * half);
        const GdkRGBA& a = placeholder->start;
        const GdkRGBA& b = *placeholder->end;
        cairo_pattern_add_color_stop_rgb(gradient, 0, a.red, a.green, a.blue);
        cairo_pattern_add_color_stop_rgb(gradient, 1, b.red, b.green, b.blue);
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
        cairo_pattern_destroy(gradient);
    } else {
        gdk_cairo_set_source_rgba(cr, &placeholder->start);
        cairo_paint(cr);
    }
    if (placeholder->logo != nullptr) {
        const double w = gdk_pixbuf_get_width(placeholder->logo);
        const double h = gdk_pixbuf_get_height(placeholder->logo);
        gdk_cairo_set_source_pixbuf(cr, placeholder->logo, std::round((width - w) / 2),
                                    std::round((height - h) / 2 - placeholder->lift));
        cairo_paint(cr);
    }
    return TRUE;
}

void free_placeholder(gpointer data, GClosure*) { delete static_cast<Placeholder*>(data); }

}  // namespace

GtkWidget* placeholder_widget(const WindowOptions& options) {
    auto* placeholder = new Placeholder;
    if (const auto start = colour_of(options.background_color)) placeholder->start = *start;
    placeholder->end = colour_of(options.placeholder_gradient_end);
    const int size = std::max(1, static_cast<int>(std::lround(options.placeholder_logo_size)));
    if (options.placeholder_logo) placeholder->logo = load_picture(*options.placeholder_logo, size);
    placeholder->lift = options.placeholder_logo_lift;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_name(area, "placeholder");
    g_signal_connect_data(area, "draw", G_CALLBACK(draw_placeholder), placeholder, free_placeholder, GConnectFlags{});
    return area;
}

GdkPixbuf* window_icon(const std::string& asset) {
    if (asset.empty()) return nullptr;
    // Read once; the shell's windows share it for the whole run.
    static std::map<std::string, GdkPixbuf*> icons;
    const auto it = icons.find(asset);
    if (it != icons.end()) return it->second;
    return icons[asset] = load_picture(asset, 128);
}

bool gpu_render_node_present() {
    static const bool present = [] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
            if (entry.path().filename().string().starts_with("renderD")) return true;
        }
        return false;
    }();
    return present;
}

}  // namespace platform
