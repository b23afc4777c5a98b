// The folder import's reading side: which files are answer-sheet sources, how a file or folder
// name gives a student's name and roll number, and the scan of a folder (one entry per sub-folder
// holding sources or per source file), which reads names and file types only.
//
//   ase_scan_folder (path) -> [{"label", "student_name", "roll_no", "files"}]. Error: "Failed to
//       read folder: <cause>".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::answer_sheets {

// A regular file (links followed) whose name does not begin with "." and whose lower-cased
// extension is pdf, jpg, jpeg, png, webp or avif.
bool is_sheet_source_file(const std::filesystem::path& path);

// The words of a stem split at "-", "_" and white space (empty ones dropped): the first word
// holding an ASCII digit is the roll number, the words without digits joined by one blank the name.
struct StemParts {
    std::optional<std::string> student_name;
    std::optional<std::string> roll_no;
};
StemParts split_stem(std::string_view stem);

struct FolderEntry {
    std::string label;
    std::optional<std::string> student_name;
    std::optional<std::string> roll_no;
    std::vector<std::string> files;
};

// The entries of `folder` in path order, sub-folders one level deep.
core::Result<std::vector<FolderEntry>> scan_answer_sheet_folder(const std::filesystem::path& folder);

core::Result<core::Json> ase_scan_folder(const std::string& path);

}  // namespace handlers::answer_sheets
