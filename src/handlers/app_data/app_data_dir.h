// The application data directory as the web interface asks for it (get_app_data_dir). The
// temp-file commands that stage content in its "temp" folder are handlers/temp_files.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::app_data {

// get_app_data_dir: the full path of the application data directory, without a trailing
// separator. Errors: "Failed to resolve app data dir", "Failed to convert path to string".
core::Result<std::string> get_app_data_dir(platform::AppHandle app);

}  // namespace handlers::app_data
