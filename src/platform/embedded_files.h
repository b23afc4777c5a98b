// Files built into the executable: our web interface (web/), served to the webview.
#pragma once

#include <span>
#include <string_view>

namespace platform {

struct EmbeddedFile {
    std::string_view path;  // relative to web/, with "/" separators ("loading/index.html")
    std::string_view body;
};

// Every file of web/, plus the generated "version.js".
std::span<const EmbeddedFile> web_files();

}  // namespace platform
