// The install roads of an update package and the installer search of `relaunch`. Lines called
// "say" go to standard output, errors to standard error.
#include "handlers/update/install_roads.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <variant>

#include <unistd.h>

#include "core/logging.h"
#include "core/minisign.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/whole_file.h"
#include "handlers/update/archive_extract.h"
#include "handlers/update/installer_files.h"
#include "handlers/update/update_lock.h"
#include "handlers/update/update_settings.h"
#include "platform/detached_process.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "DozezaViv::handlers::update";
constexpr std::string_view kSignatureFailed = "The update failed its signature check";
// Answered by the image road and the archive road when install_root_of finds no marked root, so
// neither one swaps a folder it cannot recognise as an installation.
constexpr std::string_view kNoBundle = "Failed to determine current app bundle path";

void say(const std::string& text) { core::print_line(text); }
void say_error(const std::string& text) { core::print_error_line(text); }

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Needs both the marker and the program, since a folder with only one of them must not be taken
// for a root. The error-code overloads make an unreadable or missing path count as "no" instead of
// throwing. The same test judges the running installation and the folders unpacked from an
// archive.
bool is_root(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kInstallMarker, ec) && fs::is_regular_file(folder / "bin" / "DozezaViv", ec);
}

// Called by the roads once the helper or the desktop has taken over, just before they return their
// text. An empty `exit` function is allowed and leaves the process running, just like a
// development run.
void leave(const RunningApp& app, ExitVariant variant) {
    if (!app.development_run && app.exit) app.exit(variant);
}

// Opens `file` with the desktop; the outcome is the start's.
core::Result<pid_t> open_with_desktop(const fs::path& file) {
    return platform::start_detached(core::ProcessSpec{.argv = {"xdg-open", file.string()}});
}

// Declared ahead because archive_road and launch_checked call each other: an archive may hold
// another package, which then takes its own road.
core::Result<std::string> launch_checked(const fs::path& path, const RunningApp& app);

core::Result<std::string> image_road(const fs::path& image, const RunningApp& app) {
    say("🔄 Launching DMG installer with auto-install: " + quoted(image));
    std::error_code ec;
    // canonical resolves links and fails when the image does not exist. The helper is a process of
    // its own, so it gets a path that does not depend on a working folder.
    const fs::path absolute = fs::canonical(image, ec);
    if (ec) return core::fail("Failed to get absolute path: " + ec.message());
    const std::optional<fs::path> root = install_root_of(app.executable);
    if (!root) return core::fail(std::string(kNoBundle));
    say("📍 Current app: " + root->string());
    say("🎯 Target directory: " + root->parent_path().string());
    // The process id and the closing `true` are the counterparts of the empty string and `false`
    // in install_archive_now, which neither waits for a process nor starts one. The empty field is
    // the extraction folder, which an image does not have.
    const SwapJob job{std::to_string(app.pid), StageKind::image, absolute, *root, {}, true};
    const core::Result<HelperLaunch> helper = write_swap_helper(job, app.waits);
    // A failure to write the script is carried over into `started`, so one branch below handles
    // both failures and `helper` still tells which of them happened.
    core::Result<pid_t> started = helper ? start_helper(*helper) : core::fail(helper.error());
    if (started) {
        say("✅ DMG update helper launched with PID: " + std::to_string(*started));
        leave(app, ExitVariant::short_delay);
        return std::string("Update initiated. Application will restart automatically after installation.");
    }
    say_error((helper ? "⚠️ Failed to launch helper: " : "⚠️ Failed to create helper script: ") + started.error());
    // A failed helper does not fail this road: the image is handed to the desktop for the user to
    // install by hand. Only when that fails too does the road answer an error, and then leave is
    // not reached and the application keeps running.
    if (auto opened = open_with_desktop(absolute); !opened) return core::fail("Failed to open DMG: " + opened.error());
    leave(app, ExitVariant::quiet);
    return std::string("DMG opened. Please drag the app to Applications folder.");
}

core::Result<std::string> package_road(const fs::path& package, const RunningApp& app) {
    say("🔄 Launching PKG installer with auto-install: " + quoted(package));
    std::error_code ec;
    // Unlike canonical in image_road, absolute keeps links as they are and does not check that the
    // file exists.
    const fs::path absolute = fs::absolute(package, ec);
    if (ec) return core::fail("Failed to get absolute path: " + ec.message());
    say("📍 PKG path: " + absolute.string());
    say("🔢 Current PID: " + std::to_string(app.pid));
    // The setting replaces the command that raises privileges for the install; pkexec is used when
    // it is not set.
    const PackageJob job{std::to_string(app.pid), absolute,
                         core::settings::text("DOZEZAVIV_UPDATE_ELEVATE_COMMAND", "pkexec")};
    const core::Result<HelperLaunch> helper = write_package_helper(job, app.waits);
    core::Result<pid_t> started = helper ? start_helper(*helper) : core::fail(helper.error());
    if (started) {
        say("✅ PKG update helper launched with PID: " + std::to_string(*started));
        leave(app, ExitVariant::short_delay);
        return std::string("Update initiated. Please enter your password when prompted. Application will restart automatically.");
    }
    say_error((helper ? "⚠️ Failed to launch helper: " : "⚠️ Failed to create helper script: ") + started.error());
    if (auto opened = open_with_desktop(absolute); !opened) return core::fail("Failed to open PKG: " + opened.error());
    leave(app, ExitVariant::quiet);
    // The wording depends on whether the script could be written, not on the desktop: with a
    // written script that failed to start, the text asks for a manual installation.
    return std::string(helper ? "PKG opened. Please complete the installation manually."
                              : "PKG opened. Please complete the installation.");
}

// What an unpacked archive holds: a new root, or another package to install.
struct NewRoot {
    fs::path folder;
};
struct InnerPackage {
    fs::path path;
};

core::Result<std::variant<NewRoot, InnerPackage>> unpack_archive(const fs::path& archive, std::string_view kind) {
    say("🔄 Processing " + std::string(kind) + " archive for restart-to-update: " + quoted(archive));
    // A bare name such as "a.zip" has an empty parent path, so the working folder stands in and
    // the archive is unpacked into "./extracted".
    const fs::path parent = archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
    const fs::path extracted = parent / "extracted";
    std::error_code ec;
    if (!fs::exists(extracted, ec)) {
        say("📁 Creating extraction directory: " + extracted.string());
        fs::create_directories(extracted, ec);
        if (ec) return core::fail("Failed to create extraction directory: " + ec.message());
    }
    if (auto unpacked = extract_archive(archive, extracted); !unpacked) {
        return core::fail("Failed to extract archive: " + unpacked.error());
    }
    say("✅ Extracted archive successfully");
    // The candidates are tried from the most direct to the least: the extraction folder itself,
    // then the folders directly inside it, and only then packages at any depth. A new root
    // therefore wins over a package lying next to it.
    if (is_root(extracted)) return NewRoot{extracted};
    // A read error ends this loop as if no root had been found, and the package search below still
    // runs. The folder test has its own error code, so one entry that cannot be examined does not
    // stop the walk through `ec`.
    for (fs::directory_iterator entry(extracted, ec), end; !ec && entry != end; entry.increment(ec)) {
        std::error_code kind_ec;
        if (entry->is_directory(kind_ec) && is_root(entry->path())) return NewRoot{entry->path()};
    }
    const core::Result<std::vector<fs::path>> found = find_installer_files(extracted);
    // A failed search and an empty one end alike in the error below. The list comes sorted, so its
    // front is the preferred package.
    if (found && !found->empty()) {
        say("Found installer in extracted directory: " + found->front().string());
        return InnerPackage{found->front()};
    }
    return core::fail("Could not find application or installer in extracted directory");
}

core::Result<std::string> archive_road(const fs::path& archive, std::string_view kind, const RunningApp& app) {
    const auto unpacked = unpack_archive(archive, kind);
    if (!unpacked) {
        say_error("❌ " + unpacked.error());
        return core::fail(unpacked.error());
    }
    // Goes back to launch_checked and not to launch_installer, which would demand a signature file
    // beside the inner package. Archives may nest: with /d/a.zip holding b.tar.gz at its top, the
    // second one is unpacked into /d/extracted/extracted.
    if (const auto* inner = std::get_if<InnerPackage>(&*unpacked)) return launch_checked(inner->path, app);
    const fs::path new_root = std::get<NewRoot>(*unpacked).folder;
    say("📦 Found application bundle: " + new_root.string());
    const std::optional<fs::path> root = install_root_of(app.executable);
    if (!root) return core::fail(std::string(kNoBundle));
    say("📍 Current app location: " + root->string());
    say("🎯 Target install location: " + root->string());
    say("🔢 Current process ID: " + std::to_string(app.pid));
    // Has to name the folder that unpack_archive filled, so a change to the folder name there must
    // be made here and in install_archive_now as well.
    const fs::path extracted = archive.parent_path().empty() ? fs::path("extracted") : archive.parent_path() / "extracted";
    const SwapJob job{std::to_string(app.pid), StageKind::copy, new_root, *root, extracted, true};
    const core::Result<HelperLaunch> helper = write_swap_helper(job, app.waits);
    // This road has no fallback to the desktop: without a written and started helper it fails, and
    // the application keeps running.
    if (!helper) {
        say_error("❌ Failed to write update helper script: " + helper.error());
        return core::fail("Failed to write update helper script: " + helper.error());
    }
    say("📝 Update helper script created: " + helper->script.string());
    const core::Result<pid_t> started = start_helper(*helper);
    if (!started) {
        say_error("❌ Failed to launch update helper: " + started.error());
        return core::fail("Failed to launch update helper: " + started.error());
    }
    say("✅ Update helper launched with PID: " + std::to_string(*started));
    leave(app, ExitVariant::farewell);
    return std::string("Update initiated. Application will restart automatically.");
}

// The road by the file; the package's signature has been checked (or covers it).
core::Result<std::string> launch_checked(const fs::path& path, const RunningApp& app) {
    const std::string name = path.filename().string();
    // The dot is dropped for the comparisons and the error text. The empty case is handled apart
    // because substr(1) on an empty string throws.
    const std::string extension = path.extension().empty() ? std::string() : path.extension().string().substr(1);
    if (extension == "squashfs") return image_road(path, app);
    if (extension == "deb") return package_road(path, app);
    // Tested on the whole name because the extension of "a.tar.gz" is only "gz". A plain "a.gz"
    // falls through to the error, which then names "gz". The comparisons are exact, so "a.ZIP" is
    // refused too.
    if (name.ends_with(".tar.gz")) return archive_road(path, "tar.gz", app);
    if (extension == "zip") return archive_road(path, "zip", app);
    return core::fail("Unsupported installer file type: " + extension);
}

}  // namespace

void spawn_exit_thread(ExitVariant variant) {
    // The thread is detached so the caller can return its text while the delay runs. The variant
    // is captured by value, since the caller's frame is gone by the time the thread reads it.
    std::thread([variant] {
        using namespace std::chrono_literals;
        if (variant == ExitVariant::quiet) {
            std::this_thread::sleep_for(2s);
        } else if (variant == ExitVariant::short_delay) {
            say("⏳ Exiting in 1 second...");
            std::this_thread::sleep_for(1s);
        } else {
            say("⏳ Exiting in 1 second to allow update to proceed...");
            std::this_thread::sleep_for(1s);
            say("👋 Goodbye! App will restart after update...");
        }
        // _Exit runs no destructors and no atexit handlers, so anything that must be saved has to
        // be written before the delay is over.
        std::_Exit(0);
    }).detach();
}

RunningApp RunningApp::current() {
    RunningApp app;
    std::error_code ec;
    // When the link cannot be read the path stays empty, install_root_of then answers nothing, and
    // the roads that need a root fail with kNoBundle.
    app.executable = fs::read_symlink("/proc/self/exe", ec);
    app.pid = ::getpid();
    app.development_run = core::settings::text("DOZEZAVIV_DEVELOPMENT_RUN") == "1" ||
                          core::settings::text("DOZEZAVIV_WEB_DEV_SERVER") == "1";
    return app;
}

std::optional<fs::path> install_root_of(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    // Two steps up from the program: /opt/app/bin/DozezaViv gives /opt/app. A relative
    // "bin/DozezaViv" gives an empty path, which is refused because is_root would otherwise look
    // in the working folder.
    const fs::path root = executable.parent_path().parent_path();
    if (root.empty() || !is_root(root)) return std::nullopt;
    return root;
}

core::Result<void> check_package_signature(const fs::path& package) {
    const UpdateSettings settings = UpdateSettings::from_environment();
    // The suffix is added to the full name, so "a.deb" needs "a.deb.sig". A missing or unreadable
    // signature file takes the same failure path as a wrong signature.
    const core::Result<std::string> signature = core::read_whole_file(fs::path(package.string() + ".sig"));
    core::Result<std::string> checked = signature ? core::verify_minisign_file(package, settings.public_key, *signature)
                                                  : core::fail("the package has no signature beside it");
    if (!checked) {
        // The precise reason goes to the log and to standard error, while the caller gets only the
        // fixed text.
        core::log::error(kLog, "Update signature check failed: " + checked.error());
        say_error("Update signature check failed: " + checked.error());
        return core::fail(std::string(kSignatureFailed));
    }
    return {};
}

core::Result<std::string> launch_installer(const fs::path& path, const RunningApp& app) {
    say("Attempting to launch installer: " + path.string());
    std::error_code ec;
    // Tested before the signature so that a missing file is reported as missing and not as a
    // failed check. A path that cannot be examined counts as missing.
    if (!fs::exists(path, ec)) return core::fail("Installer file not found: " + path.string());
    if (auto checked = check_package_signature(path); !checked) return core::fail(checked.error());
    return launch_checked(path, app);
}

std::vector<SearchPlace> installer_search_places(const std::optional<fs::path>& data_dir) {
    // Without a data folder, and likewise without a home folder below, the place becomes a path
    // relative to the working folder.
    const fs::path updates = data_dir ? *data_dir / "updates" : fs::path("updates");
    std::error_code ec;
    fs::path working = fs::current_path(ec);
    if (ec) working = ".";
    const std::optional<fs::path> home = core::paths::home_dir();
    const fs::path downloads = home ? *home / "Downloads" : fs::path("Downloads");
    // The order is the order of preference. The search of `updates` also descends into `extracted`
    // but ignores read errors there; the second place gives such an error its own line. Its empty
    // `looking` prints nothing. The working folder is searched without an existence test, so a
    // problem with it shows up as a read error.
    return {
        {updates, true, "Looking for installers in app data updates directory: ", "Error reading updates directory: ",
         "Found installer file: ", "No installer files found in updates directory"},
        {updates / "extracted", true, "", "Error reading extracted directory: ",
         "Found installer file in extracted directory: ", "No installer files found in extracted directory"},
        {working, false, "Looking for installers in current directory", "Error reading current directory: ",
         "Found installer in current directory: ", "No installer files found in current directory"},
        {downloads, true, "Looking for installers in downloads directory: ", "Error reading downloads directory: ",
         "Found installer in downloads directory: ", "No installer files found in downloads directory"},
    };
}

core::Result<std::string> relaunch_with(std::string file_path, const std::vector<SearchPlace>& places,
                                        const RunningApp& app) {
    say("Relaunch called with file_path: " + file_path);
    if (!file_path.empty()) {
        say("Using provided file path: " + file_path);
        // Strips one pair of surrounding quotes, so "/tmp/a.deb" in quotes becomes the bare path.
        // The length test keeps a single quote character, which is both first and last, from being
        // treated as a pair.
        if (file_path.size() >= 2 && file_path.front() == '"' && file_path.back() == '"') {
            file_path = file_path.substr(1, file_path.size() - 2);
        }
        say("Installer path: " + file_path);
        std::error_code ec;
        // A given path that does not exist is an error and does not fall back to the search.
        if (!fs::exists(file_path, ec)) {
            say("File does not exist: " + file_path);
            return core::fail("File does not exist: " + file_path);
        }
        return launch_installer(file_path, app);
    }
    for (const SearchPlace& place : places) {
        if (!place.looking.empty()) say(place.looking + (place.looking.ends_with(": ") ? place.folder.string() : ""));
        std::error_code ec;
        // A missing optional folder is skipped without a line, and a read error below prints one;
        // either way the next place is tried.
        if (place.only_when_present && !fs::exists(place.folder, ec)) continue;
        const core::Result<std::vector<fs::path>> found = find_installer_files(place.folder);
        if (!found) {
            say(place.read_error + found.error());
        } else if (found->empty()) {
            say(place.none);
        } else {
            say(place.found + found->front().string());
            // The first place that holds a package decides. If its install fails, that error is
            // the answer and the later places are not tried.
            return launch_installer(found->front(), app);
        }
    }
    return core::fail("Could not find any suitable installer files. Please download and run the update manually.");
}

core::Result<std::string> relaunch(platform::AppHandle app, std::string file_path) {
    const std::lock_guard lock(update_lock());
    const core::Result<fs::path> data_dir = app.data_dir();
    // A missing data folder is no error here; it only changes the first two places searched.
    return relaunch_with(std::move(file_path), installer_search_places(data_dir ? std::optional(*data_dir) : std::nullopt),
                         RunningApp::current());
}

core::Result<void> install_archive_now(const fs::path& archive, const fs::path& root) {
    const std::string name = archive.filename().string();
    // The kind only words the printed line. The package has to have passed its signature check
    // before this call, because unpack_archive is used directly and does not make one.
    const auto unpacked = unpack_archive(archive, name.ends_with(".zip") ? "zip" : "tar.gz");
    if (!unpacked) return core::fail(unpacked.error());
    // The source is filled in below, once the content of the archive is known. The empty process
    // id and the `false` make the helper swap without waiting for or starting a process.
    SwapJob job{"", StageKind::copy, {}, root, archive.parent_path() / "extracted", false};
    if (const auto* inner = std::get_if<InnerPackage>(&*unpacked)) {
        // Only a disk image can go through the swap helper here; an inner ".deb" or a nested
        // archive is refused.
        if (inner->path.extension() != ".squashfs") return core::fail("Failed to install the update");
        job.kind = StageKind::image;
        job.source = inner->path;
    } else {
        job.source = std::get<NewRoot>(*unpacked).folder;
    }
    const core::Result<HelperLaunch> helper = write_swap_helper(job, HelperWaits{});
    if (!helper) return core::fail("Failed to install the update");
    // Run to its end and not started detached, because the helper's exit code is the result of the
    // install. Its output is printed only when it ran and failed.
    const core::Result<core::ProcessOutput> ran = core::run_process(core::ProcessSpec{.argv = helper->argv}, std::nullopt);
    if (!ran || ran->exit_code != 0) {
        if (ran) say_error(ran->out + ran->err);
        return core::fail("Failed to install the update");
    }
    return {};
}

}  // namespace handlers::update
