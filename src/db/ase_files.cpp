// Folders and files of answer-sheet evaluation, confined to the assessment's folder.
#include "db/ase_files.h"

#include <system_error>

#include "core/logging.h"
#include "db/data_files.h"
#include "db/data_folders.h"
#include "db/store.h"

namespace db {
namespace {

namespace fs = std::filesystem;

core::Result<void> make_folder(const fs::path& folder, std::string_view failure) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail(std::string(failure) + ec.message());
    if (!fs::is_directory(folder, ec)) return core::fail(std::string(failure) + "Not a directory");
    return {};
}

}  // namespace

core::Result<std::string> ase_assessment_folder(std::string_view assessment_id) {
    auto name = folder_name_for_id(assessment_id, "assessment id");
    if (!name) return core::fail(name.error());
    return std::string(kAseFolder) + "/" + *name;
}

core::Result<std::string> ensure_ase_folder(const fs::path& data_dir, std::string_view assessment_id,
                                            std::string_view sub, std::string_view sub_failure) {
    auto assessment = ase_assessment_folder(assessment_id);
    if (!assessment) return core::fail(assessment.error());
    if (auto made = make_folder(data_dir / kAseFolder, "Failed to create module dir: "); !made) return core::fail(made.error());
    if (auto made = make_folder(data_dir / *assessment, "Failed to create assessment dir: "); !made) {
        return core::fail(made.error());
    }
    const std::string relative = *assessment + "/" + std::string(sub);
    if (auto inside = resolve_stored_path_in(data_dir, *assessment, relative); !inside) {
        return core::fail(std::string(sub_failure) + inside.error());
    }
    if (auto made = make_folder(data_dir / relative, sub_failure); !made) return core::fail(made.error());
    // A folder on the way that is a link elsewhere shows only once it exists.
    if (auto inside = resolve_stored_path_in(data_dir, *assessment, relative); !inside) {
        return core::fail(std::string(sub_failure) + inside.error());
    }
    return relative;
}

void remove_ase_file(const fs::path& data_dir, std::string_view assessment_id, std::string_view sub,
                     std::string_view stored) {
    auto assessment = ase_assessment_folder(assessment_id);
    auto removed = assessment ? remove_stored_file_in(data_dir, *assessment + "/" + std::string(sub), stored)
                              : core::Result<void>(core::fail(assessment.error()));
    if (!removed) core::log::warn(kLogTarget, "Failed to remove an answer-sheet file: " + removed.error());
}

void remove_ase_folder(const fs::path& data_dir, std::string_view assessment_id, std::string_view sub) {
    auto assessment = ase_assessment_folder(assessment_id);
    core::Result<void> removed;
    if (!assessment) {
        removed = core::fail(assessment.error());
    } else if (sub.empty()) {
        removed = remove_stored_tree_in(data_dir, kAseFolder, *assessment);
    } else {
        removed = remove_stored_tree_in(data_dir, *assessment, *assessment + "/" + std::string(sub));
    }
    if (!removed) core::log::warn(kLogTarget, "Failed to remove an answer-sheet folder: " + removed.error());
}

}  // namespace db
