#include "handlers/update/helper_scripts.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <stdlib.h>
#include <sys/stat.h>

#include "core/private_files.h"
#include "platform/detached_process.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

// The waiting every helper starts with: $1 pid (empty: none), $2 probes, $3 interval, $4 settle.
constexpr std::string_view kWaitPart = R"BASH(#!/bin/bash
set -u
pid="$1"; probes="$2"; interval="$3"; settle="$4"; launch_delay="$5"
helper_dir="$(dirname -- "$0")"
say() { printf '%s\n' "$1"; }
say "$banner"
if [ -n "$pid" ]; then
    say "⏳ Waiting for process $pid to exit..."
    count=0
    while kill -0 "$pid" 2>/dev/null && [ "$count" -lt "$probes" ]; do
        sleep "$interval"
        count=$((count + 1))
    done
    say "✅ Old app has exited"
    sleep "$settle"
fi
)BASH";

// $6 kind (image|copy), $7 source, $8 root, $9 folder to delete after success, ${10} start (1|0).
constexpr std::string_view kSwapPart = R"BASH(kind="$6"; source="$7"; root="$8"; cleanup="$9"; start="${10}"
staging="$root.update"; backup="$root.backup"
start_app() {
    if [ "$start" = 1 ] && [ -x "$root/bin/DozezaViv" ]; then
        setsid -f "$root/bin/DozezaViv" </dev/null >/dev/null 2>&1
    fi
}
fail() {
    say "❌ $1"
    rm -rf -- "$staging"
    if [ ! -e "$root" ] && [ -e "$backup" ]; then
        mv -T -- "$backup" "$root"
    fi
    start_app
    rm -rf -- "$helper_dir"
    exit 1
}
rm -rf -- "$staging"
if [ "$kind" = image ]; then
    say "📀 Unpacking image: $source"
    unsquashfs -no-progress -d "$staging" "$source" >/dev/null 2>&1 \
        || fail "Image failed its integrity check (corrupt or truncated download)"
else
    say "📦 Copying new app from: $source"
    cp -a -- "$source" "$staging" || fail "Could not copy the new app"
fi
[ -x "$staging/bin/DozezaViv" ] || fail "No application found in the update"
say "🔁 Installing new app..."
rm -rf -- "$backup"
if [ -e "$root" ]; then
    mv -T -- "$root" "$backup" || fail "Could not move the old app aside"
fi
mv -T -- "$staging" "$root" || fail "Could not install the new app"
rm -rf -- "$backup"
if [ -n "$cleanup" ]; then
    say "🧹 Cleaning up..."
    rm -rf -- "$cleanup"
fi
if [ "$start" = 1 ]; then
    say "🚀 Launching updated app..."
    sleep "$launch_delay"
    start_app
fi
rm -rf -- "$helper_dir"
say "✅ Update complete!"
)BASH";

// $6 package, $7 the elevating command.
constexpr std::string_view kPackagePart = R"BASH(package="$6"; elevate="$7"
say "📦 Installing package: $package"
if ! "$elevate" apt-get install -y "$package"; then
    say "⚠️ Silent install failed, opening package for manual installation..."
    xdg-open "$package" </dev/null >/dev/null 2>&1
fi
say "🚀 Launching app..."
sleep "$launch_delay"
if command -v DozezaViv >/dev/null 2>&1; then
    setsid -f DozezaViv </dev/null >/dev/null 2>&1
fi
rm -rf -- "$helper_dir"
say "✅ Update complete!"
)BASH";

core::Result<fs::path> write_script(std::string_view name, std::string_view text) {
    std::string folder = (fs::temp_directory_path() / "dozezaviv-update-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return core::fail(std::string(std::strerror(errno)));
    const fs::path script = fs::path(folder) / name;
    if (auto written = core::write_private_file(script, text); !written) return core::fail(written.error());
    if (::chmod(script.c_str(), 0700) != 0) return core::fail(std::string(std::strerror(errno)));
    return script;
}

// Sets the script's first line of output, a fixed text of ours, after the "#!" line.
std::string with_banner(const std::string& banner, const std::string& text) {
    const std::size_t first_line_end = text.find('\n') + 1;
    return text.substr(0, first_line_end) + "banner='" + banner + "'\n" + text.substr(first_line_end);
}

std::vector<std::string> wait_arguments(const std::string& pid, const HelperWaits& waits) {
    return {pid, std::to_string(waits.probes), waits.probe_interval, waits.settle, waits.launch_delay};
}

}  // namespace

core::Result<HelperLaunch> write_swap_helper(const SwapJob& job, const HelperWaits& waits) {
    const std::string banner = job.kind == StageKind::image ? "🔄 Duzive DMG Update Helper Started"
                                                            : "🔄 Duzive Update Helper Started";
    const core::Result<fs::path> script =
        write_script("update_helper.sh", with_banner(banner, std::string(kWaitPart) + std::string(kSwapPart)));
    if (!script) return core::fail(script.error());
    HelperLaunch launch{*script, {"bash", script->string()}};
    for (std::string& value : wait_arguments(job.pid, waits)) launch.argv.push_back(std::move(value));
    launch.argv.push_back(job.kind == StageKind::image ? "image" : "copy");
    launch.argv.push_back(job.source.string());
    launch.argv.push_back(job.root.string());
    launch.argv.push_back(job.cleanup.string());
    launch.argv.push_back(job.start_app ? "1" : "0");
    return launch;
}

core::Result<HelperLaunch> write_package_helper(const PackageJob& job, const HelperWaits& waits) {
    const core::Result<fs::path> script =
        write_script("package_update_helper.sh",
                     with_banner("🔄 Duzive PKG Update Helper Started", std::string(kWaitPart) + std::string(kPackagePart)));
    if (!script) return core::fail(script.error());
    HelperLaunch launch{*script, {"bash", script->string()}};
    for (std::string& value : wait_arguments(job.pid, waits)) launch.argv.push_back(std::move(value));
    launch.argv.push_back(job.package.string());
    launch.argv.push_back(job.elevate);
    return launch;
}

core::Result<pid_t> start_helper(const HelperLaunch& launch) {
    return platform::start_detached(core::ProcessSpec{.argv = launch.argv});
}

}  // namespace handlers::update
