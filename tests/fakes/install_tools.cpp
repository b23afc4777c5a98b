/*
 * Writes bash scripts that log beside themselves, finding their folder through $0, so the readers
 * and forget() need nothing but that folder.
 */
#include "fakes/install_tools.h"

#include <cstdlib>

#include "core/whole_file.h"
#include "kit/temp_dir.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// Without the execute permission a PATH search would pass over the script.
void write_program(const fs::path& file, const std::string& text) {
    write_file(file, text);
    fs::permissions(file, fs::perms::owner_all);
}

}  // namespace

InstallToolFakes::InstallToolFakes(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Redirecting with > replaces the log, so it holds the latest call alone, its arguments joined
    // by spaces.
    write_program(folder_ / "pkexec", "#!/bin/bash\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/pkexec.log\"\n"
                                      "exit \"${FAKE_PKEXEC_STATUS:-0}\"\n");
    write_program(folder_ / "xdg-open", "#!/bin/bash\nprintf '%s\\n' \"$1\" > \"$(dirname \"$0\")/xdg-open.log\"\n");
    // The real mv is run by absolute path, since a bare mv would find this script again through
    // the PATH.
    write_program(folder_ / "mv", "#!/bin/bash\nfor a in \"$@\"; do\n"
                                  "    [ -n \"${FAKE_MV_FAIL_FROM:-}\" ] && [ \"$a\" = \"$FAKE_MV_FAIL_FROM\" ] && exit 1\n"
                                  "done\nexec /bin/mv \"$@\"\n");
}

std::string InstallToolFakes::path_value() const {
    const char* path = std::getenv("PATH");
    return folder_.string() + ":" + (path ? path : "/usr/bin:/bin");
}

std::string InstallToolFakes::pkexec_line() const { return core::read_whole_file(folder_ / "pkexec.log").value_or(""); }
std::string InstallToolFakes::xdg_open_line() const {
    return core::read_whole_file(folder_ / "xdg-open.log").value_or("");
}

void InstallToolFakes::forget() {
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove(folder_ / "pkexec.log", ignored);
    fs::remove(folder_ / "xdg-open.log", ignored);
}

}  // namespace testkit
