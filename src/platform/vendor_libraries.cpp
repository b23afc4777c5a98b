// The third-party script libraries our pages load, and where each is found.
#include <array>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "platform/asset_protocol.h"

namespace platform {
namespace {

struct Source {
    std::string_view name;
    std::string_view fallback;  // the system package's folder or the copy scripts/setup fetched
};

constexpr std::array kSources{
    // Debian's libjs-pdf: pdf.js and its worker, for the pages that render PDF pages.
    Source{"pdf", "/usr/share/javascript/pdf/build"},
    // ExcelJS's browser build (one pinned release), for the workbook exports.
    Source{"exceljs", DOZEZAVIV_SOURCE_DIR "/third_party/exceljs"},
};

std::vector<VendorLibrary> find_libraries() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<VendorLibrary> out;
    for (const Source& source : kSources) {
        std::filesystem::path folder(source.fallback);
        if (!error) {
            const std::filesystem::path beside = exe.parent_path() / "vendor" / source.name;
            std::error_code missing;
            if (std::filesystem::is_directory(beside, missing)) folder = beside;
        }
        out.push_back({source.name, std::move(folder)});
    }
    return out;
}

}  // namespace

std::span<const VendorLibrary> vendor_libraries() {
    static const std::vector<VendorLibrary> libraries = find_libraries();
    return libraries;
}

}  // namespace platform
