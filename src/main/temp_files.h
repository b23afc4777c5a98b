// The shell's file commands for the web interface: the application data directory (and, to come,
// the temp-file commands that stage content in its "temp" folder).
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace app {

// get_app_data_dir: the full path of the application data directory, without a trailing
// separator. Errors: "Failed to resolve app data dir", "Failed to convert path to string".
core::Result<std::string> get_app_data_dir(platform::AppHandle app);

}  // namespace app
