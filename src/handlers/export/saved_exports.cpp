// Saved exports (see saved_exports.h).
#include "handlers/export/saved_exports.h"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/unicode_case.h"

namespace handlers::exporter {

namespace fs = std::filesystem;

namespace {

// Writes exported CSV text or raw bytes to a path that comes from a save dialog or from the
// Downloads folder. The command functions at the end fetch the platform services from the app
// handle and pass them to functions that take them as parameters. Those settle the path, write
// through one shared helper, reveal the file if a revealer exists, and answer the path as text. A
// cancelled dialog is answered as an error with a fixed text, before anything is written.
constexpr std::string_view kCancelled = "Export cancelled by user";

// The reason in the atomic writer's "Failed to write <path>: <reason>".
std::string write_reason(const std::string& error, const fs::path& path) {
    // For the path "/d/a.csv", "Failed to write /d/a.csv: No space left" becomes "No space left".
    // A message with another beginning is passed on whole, so no cause is lost if the writer words
    // it differently.
    const std::string prefix = "Failed to write " + path.string() + ": ";
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// Strips the writer's own prefix so that callers can put theirs in front without the message
// saying twice that the write failed.
core::Result<void> write_all(const fs::path& path, std::string_view content) {
    core::Result<void> written = core::write_file_atomic(path, content);
    if (!written) return core::fail(write_reason(written.error(), path));
    return {};
}

void reveal(platform::FileRevealer* revealer, const fs::path& path) {
    // Revealing is optional: without a revealer the export still succeeds, and no outcome of the
    // call is looked at.
    if (revealer != nullptr) revealer->reveal(path);
}

// The path as text for the web interface; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace

// Only builds the path; whether the folder exists is not checked here. No value means the home
// folder is unknown.
std::optional<fs::path> downloads_folder() {
    std::optional<fs::path> home = core::paths::home_dir();
    if (!home) return std::nullopt;
    return *home / "Downloads";
}

// Reduces a name to its last part, so that joining it to a folder names an entry directly in that
// folder. "C:\out\a.csv" and "../a.csv" both give "a.csv", while "out/" ends in an empty part and
// gives nothing.
std::optional<std::string> last_name_component(const std::string& filename) {
    std::string normal = filename;
    for (char& c : normal) {
        // Where only "/" separates folders, a name with backslashes would otherwise pass as one
        // long file name.
        if (c == '\\') c = '/';
    }
    const std::string name = fs::path(normal).filename().string();
    // "." and ".." would name a folder instead of a file, and a NUL would cut the name short in a
    // system call.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

core::Result<std::string> save_csv_with_dialog(platform::SaveDialog& dialog, platform::FileGrants* grants,
                                               platform::FileRevealer* revealer, const std::string& csv,
                                               const std::string& default_filename) {
    core::print_line("📊 Starting CSV export with dialog...");
    core::print_line(fmt::format("📄 CSV content size: {} bytes", csv.size()));
    core::print_line(fmt::format("📁 Default filename: {}", default_filename));
    const std::optional<fs::path> chosen = platform::ask_save_path(
        dialog, grants,
        platform::SaveDialogRequest{.title = kCsvDialogTitle,
                                    .proposed_name = default_filename,
                                    .filters = {{"CSV Files", {"csv"}}, {"All Files", {"*"}}}});
    // No path means the user closed the dialog without choosing; the caller can tell this from a
    // failed write only by the error text.
    if (!chosen) {
        core::print_line("❌ User cancelled save dialog");
        return core::fail(std::string(kCancelled));
    }
    core::print_line("✅ User selected path: " + chosen->string());
    if (core::Result<void> written = write_all(*chosen, csv); !written) {
        const std::string error = "Failed to write CSV file: " + written.error();
        core::print_line("❌ " + error);
        return core::fail(error);
    }
    core::print_line("✅ CSV file saved successfully to: " + chosen->string());
    reveal(revealer, *chosen);
    // The answer is meant for display: for a file name that is not valid UTF-8, the replaced bytes
    // mean the text no longer names the file exactly.
    return path_text(*chosen);
}

core::Result<std::string> save_csv_to_downloads(const std::optional<fs::path>& downloads,
                                                platform::FileRevealer* revealer, const std::string& csv,
                                                const std::string& filename) {
    core::print_line("📊 Starting CSV export to Downloads folder...");
    core::print_line(fmt::format("📄 CSV content size: {} bytes", csv.size()));
    core::print_line(fmt::format("📁 Filename: {}", filename));
    if (!downloads) return core::fail("Could not determine Downloads directory");
    std::error_code error;
    fs::create_directories(*downloads, error);
    // Not fatal by itself: if the folder really cannot be used, the write below fails and gives
    // the caller the reason. An existing folder is no error.
    if (error) core::print_line("⚠️ Could not create Downloads directory: " + error.message());

    // The name is checked after the folder step, so a refused name can still leave a newly created
    // Downloads folder behind.
    const std::optional<std::string> name = last_name_component(filename);
    if (!name) {
        const std::string text = "Failed to write CSV file to Downloads: the file name has no usable last part";
        core::print_line("❌ " + text);
        return core::fail(text);
    }
    const fs::path target = *downloads / *name;
    core::print_line("💾 Saving CSV to: " + target.string());
    if (core::Result<void> written = write_all(target, csv); !written) {
        const std::string text = "Failed to write CSV file to Downloads: " + written.error();
        core::print_line("❌ " + text);
        return core::fail(text);
    }
    core::print_line("✅ CSV file saved successfully to Downloads: " + target.string());
    reveal(revealer, target);
    return path_text(target);
}

// Works like the CSV dialog export, but the caller supplies the file type filter and the steps are
// not logged.
core::Result<std::string> save_bytes_with_dialog(platform::SaveDialog& dialog, platform::FileGrants* grants,
                                                 platform::FileRevealer* revealer, const std::vector<uint8_t>& bytes,
                                                 const std::string& default_filename, const std::string& filter_name,
                                                 const std::string& filter_ext) {
    const std::optional<fs::path> chosen = platform::ask_save_path(
        dialog, grants,
        platform::SaveDialogRequest{.title = kFileDialogTitle,
                                    .proposed_name = default_filename,
                                    .filters = {{filter_name, {filter_ext}}, {"All Files", {"*"}}}});
    if (!chosen) return core::fail(std::string(kCancelled));
    // A view of the caller's bytes, without a copy. The length is given explicitly, so zero bytes
    // inside the data do not end it, and an empty vector gives an empty view.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (core::Result<void> written = write_all(*chosen, content); !written) {
        return core::fail("Failed to write file: " + written.error());
    }
    reveal(revealer, *chosen);
    return path_text(*chosen);
}

core::Result<std::string> export_csv_with_dialog(platform::AppHandle app, const std::string& csv_content,
                                                 const std::string& default_filename) {
    // The shared pointers stay in local variables until the call returns, which keeps the services
    // alive while plain pointers to them are in use. Only the dialog is required; a missing
    // revealer just means nothing is shown.
    const std::shared_ptr<platform::SaveDialog> dialog = app.state<platform::SaveDialog>();
    if (!dialog) return core::fail("Save dialog is not available");
    const auto grants = app.state<platform::FileGrants>();
    const auto revealer = app.state<platform::FileRevealer>();
    return save_csv_with_dialog(*dialog, grants.get(), revealer.get(), csv_content, default_filename);
}

core::Result<std::string> export_csv_to_downloads(platform::AppHandle app, const std::string& csv_content,
                                                  const std::string& filename) {
    const auto revealer = app.state<platform::FileRevealer>();
    // An unknown home folder is passed on as an empty optional and becomes an error in
    // save_csv_to_downloads, after its first log lines.
    return save_csv_to_downloads(downloads_folder(), revealer.get(), csv_content, filename);
}

core::Result<std::string> save_binary_file_with_dialog(platform::AppHandle app, const std::vector<uint8_t>& bytes,
                                                       const std::string& default_filename,
                                                       const std::string& filter_name, const std::string& filter_ext) {
    const std::shared_ptr<platform::SaveDialog> dialog = app.state<platform::SaveDialog>();
    // Checked before the dereference below; without a dialog there is no path to write to.
    if (!dialog) return core::fail("Save dialog is not available");
    const auto grants = app.state<platform::FileGrants>();
    const auto revealer = app.state<platform::FileRevealer>();
    return save_bytes_with_dialog(*dialog, grants.get(), revealer.get(), bytes, default_filename, filter_name,
                                  filter_ext);
}

}  // namespace handlers::exporter
