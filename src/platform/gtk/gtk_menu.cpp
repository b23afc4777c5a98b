// The menu bar of the windows the options name (GtkShellOptions::menu_bar_labels), built from
// Shell::menu(). It is always opaque, in the window's background colour. Custom items go to
// the menu handler with the window's label; standard items do the platform's own thing. Each
// item's widget is named "menu:<id>" (custom) or "menu:standard:<name>" ("menu:standard:quit"),
// so that tools and tests can find it.
#include <array>

#include "core/logging.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace platform {
namespace {

// Turns the shell's menu description into GTK widgets for one window and carries out whatever the
// user picks. add_menu_bar walks the submenus and has build_item make each entry, taking titles
// and shortcuts for standard items from a fixed table. Each entry that is not a separator carries
// its own copy of the window label and item, which the activate signal hands to menu_item_chosen.
// The window is looked up again by label at that moment, so no widget holds a pointer to a window
// record.
struct StandardItemInfo {
    StandardItem item;
    const char* name;
    const char* title;
    guint key;
    GdkModifierType modifiers;
    // Installed shortcuts act even while the page has the keyboard; the editing shortcuts are left
    // to the page (which handles them natively) and only shown.
    bool installed;
};

constexpr auto kControl = GDK_CONTROL_MASK;
constexpr auto kControlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kNoModifier = static_cast<GdkModifierType>(0);

// A key of 0 means no shortcut at all, so the installed flag matters only for rows with a key.
// Quit must stay at index 3, because info_for falls back to that position.
constexpr std::array<StandardItemInfo, 13> kStandardItems{{
    {StandardItem::Hide, "hide", "Hide", 0, kNoModifier, false},
    {StandardItem::HideOthers, "hide-others", "Hide Others", 0, kNoModifier, false},
    {StandardItem::ShowAll, "show-all", "Show All", 0, kNoModifier, false},
    {StandardItem::Quit, "quit", "Quit", GDK_KEY_q, kControl, true},
    {StandardItem::Undo, "undo", "Undo", GDK_KEY_z, kControl, false},
    {StandardItem::Redo, "redo", "Redo", GDK_KEY_z, kControlShift, false},
    {StandardItem::Cut, "cut", "Cut", GDK_KEY_x, kControl, false},
    {StandardItem::Copy, "copy", "Copy", GDK_KEY_c, kControl, false},
    {StandardItem::Paste, "paste", "Paste", GDK_KEY_v, kControl, false},
    {StandardItem::SelectAll, "select-all", "Select All", GDK_KEY_a, kControl, false},
    {StandardItem::ToggleFullScreen, "toggle-full-screen", "Toggle Full Screen", GDK_KEY_F11, kNoModifier, true},
    {StandardItem::Minimize, "minimize", "Minimize", 0, kNoModifier, false},
    {StandardItem::Zoom, "zoom", "Zoom", 0, kNoModifier, false},
}};

// Linear search returning a reference into the static table, so the result stays valid for the
// life of the program.
const StandardItemInfo& info_for(StandardItem item) {
    for (const StandardItemInfo& info : kStandardItems) {
        if (info.item == item) return info;
    }
    return kStandardItems[3];
}

// Data owned by one signal connection. The label and item are copies because the MenuBar they come
// from is a local of add_menu_bar and is gone before anyone clicks. impl is not owned and must
// outlive the widget.
struct ItemAction {
    GtkShell::Impl* impl;
    std::string label;
    MenuItem item;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    const auto* action = static_cast<const ItemAction*>(data);
    action->impl->menu_item_chosen(action->label, action->item);
}

// GLib calls this when the connection's closure is released, for example when the widget is
// destroyed, which pairs with the new in build_item.
void free_item_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

GtkWidget* build_item(GtkShell::Impl& impl, const std::string& label, const MenuItem& item, GtkAccelGroup* accel) {
    // Separators leave before the signal is connected, so they never reach menu_item_chosen.
    if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::Custom) {
        widget = gtk_menu_item_new_with_label(item.title.c_str());
        gtk_widget_set_name(widget, ("menu:" + item.id).c_str());
    } else {
        const StandardItemInfo& info = info_for(item.standard);
        // An empty title takes the table's: a Quit item without one shows "Quit" and is named
        // "menu:standard:quit". A custom title changes the text but not the widget name.
        widget = gtk_menu_item_new_with_label(item.title.empty() ? info.title : item.title.c_str());
        gtk_widget_set_name(widget, (std::string("menu:standard:") + info.name).c_str());
        if (info.key != 0 && info.installed) {
            // The accelerator emits "activate", so Ctrl+Q takes the same path as a click on the
            // item.
            gtk_widget_add_accelerator(widget, "activate", accel, info.key, info.modifiers, GTK_ACCEL_VISIBLE);
        } else if (info.key != 0) {
            // GTK makes the child of a labelled menu item a GtkAccelLabel, so the key text can be
            // set on it without registering a shortcut.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), info.key, info.modifiers);
        }
    }
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemAction{&impl, label, item},
                          free_item_action, GConnectFlags{});
    return widget;
}

// A null result means the item is not an editing command and tells menu_item_chosen to go on to
// the window actions.
const char* editing_command(StandardItem item) {
    switch (item) {
        case StandardItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case StandardItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
        case StandardItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
        case StandardItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
        case StandardItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case StandardItem::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

}  // namespace

void GtkShell::Impl::add_menu_bar(WindowRecord& record, GtkBox* box, const GdkRGBA& background) {
    const MenuBar bar = shell.menu();
    // With no submenus the window gets neither a bar nor an accelerator group, so no menu
    // shortcuts are installed for it.
    if (bar.submenus.empty()) return;
    GtkWidget* menu_bar = gtk_menu_bar_new();
    gtk_widget_set_name(menu_bar, "menu-bar");
    paint_background(menu_bar, background);
    // One group serves all the menus of this window. It has to be attached to the window for its
    // shortcuts to work while the menus are closed.
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(record.window, accel);
    for (const Submenu& submenu : bar.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        for (const MenuItem& item : submenu.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(*this, record.label, item, accel));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), top);
    }
    // The window and the menus hold their own references by now; this drops only the one from
    // gtk_accel_group_new.
    g_object_unref(accel);
    gtk_box_pack_start(box, menu_bar, FALSE, FALSE, 0);
}

void GtkShell::Impl::menu_item_chosen(const std::string& label, const MenuItem& item) {
    if (item.kind == MenuItem::Kind::Custom) {
        shell.deliver_menu_event(item.id, label);
        return;
    }
    if (item.kind != MenuItem::Kind::Standard) return;
    // Handled before the window lookup, so quitting does not depend on the label still naming a
    // window.
    if (item.standard == StandardItem::Quit) {
        core::log::info(kGtkLogTarget, "Quit chosen from the menu");
        quit_loop(0);
        return;
    }
    WindowRecord* record = find(label);
    if (record == nullptr) return;
    // An editing item in a window without a view falls through to the switch below, whose default
    // does nothing.
    if (const char* command = editing_command(item.standard); command != nullptr && record->view != nullptr) {
        webkit_web_view_execute_editing_command(record->view, command);
        return;
    }
    switch (item.standard) {
        case StandardItem::ToggleFullScreen:
            if (record->fullscreen) {
                gtk_window_unfullscreen(record->window);
            } else {
                gtk_window_fullscreen(record->window);
            }
            return;
        case StandardItem::Hide:
        case StandardItem::Minimize: gtk_window_iconify(record->window); return;
        case StandardItem::Zoom: set_maximized(*record, !record->maximized); return;
        case StandardItem::HideOthers:
        case StandardItem::ShowAll:
            // The window the item was chosen from is skipped, and so are windows that are not
            // visible, so Show All restores minimized windows without revealing ones that were
            // never shown.
            for (const auto& [other_label, other] : windows) {
                if (other.get() == record || !gtk_widget_get_visible(GTK_WIDGET(other->window))) continue;
                if (item.standard == StandardItem::HideOthers) {
                    gtk_window_iconify(other->window);
                } else {
                    gtk_window_deiconify(other->window);
                }
            }
            return;
        default: return;
    }
}

}  // namespace platform
