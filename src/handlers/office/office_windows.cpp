// Office editor windows (see office_windows.h).
#include "handlers/office/office_windows.h"

#include <array>

#include "core/text.h"

namespace handlers::office {
namespace {

constexpr std::array<OfficeEditor, 3> kEditors = {{
    {"docx", "office/docs", "Duzive Docs"},
    {"xlsx", "office/sheets", "Duzive Sheets"},
    {"pptx", "office/slides", "Duzive Slides"},
}};

const OfficeEditor* find_editor(std::string_view kind) {
    for (const OfficeEditor& editor : kEditors) {
        if (editor.kind == kind) return &editor;
    }
    return nullptr;
}

}  // namespace

std::span<const OfficeEditor> office_editors() { return kEditors; }

std::string office_page_url(const OfficeEditor& editor, const std::optional<std::string>& path) {
    std::string url = std::string(editor.route) + "/index.html";
    if (path && !path->empty()) return url + "?path=" + core::percent_encode(*path);
    return url + "?new=1";
}

std::vector<std::string> office_available_kinds() {
    std::vector<std::string> kinds;
    for (const OfficeEditor& editor : kEditors) kinds.emplace_back(editor.kind);
    return kinds;
}

core::Result<std::string> office_open_window(platform::AppHandle app, const std::string& kind,
                                             const std::optional<std::string>& path,
                                             const std::optional<std::string>& label,
                                             const std::optional<std::string>& title) {
    const OfficeEditor* editor = find_editor(kind);
    if (editor == nullptr) return core::fail("office editor '" + kind + "' is not available in this build yet");
    const std::string window_label = label ? *label : "office-" + kind;

    platform::WindowOptions options;
    options.url = office_page_url(*editor, path);
    options.title = title ? *title : std::string(editor->default_title);
    options.width = kOfficeWidth;
    options.height = kOfficeHeight;
    options.min_size = std::pair{kOfficeMinWidth, kOfficeMinHeight};
    options.center = true;

    platform::Shell& shell = app.shell();
    // On the UI thread the shell's calls run at once, so nothing can come between the lookup and
    // the creation.
    return shell.run_on_ui_sync([&]() -> core::Result<std::string> {
        if (shell.has_window(window_label)) {
            shell.show(window_label);
            shell.focus(window_label);
            return window_label;
        }
        core::Result<void> created = shell.create_window(window_label, options);
        if (!created) return core::fail("failed to open " + kind + " editor window: " + created.error());
        return window_label;
    });
}

}  // namespace handlers::office
