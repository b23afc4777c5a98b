// The files of answer-sheet evaluation under the data directory: every one lies in the folder of
// its assessment, "answer_sheet_eval/<assessment id>", with the key pages in "key" and the sheet
// images in "sheets" (a bundle's pages in "sheets/<sheet id>"). Ids become folder names only when
// they are UUIDs, and every stored path is resolved inside its kind's folder before it is touched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace db {

inline constexpr std::string_view kAseFolder = "answer_sheet_eval";

// "answer_sheet_eval/<assessment id>", or "Invalid assessment id: <id>".
core::Result<std::string> ase_assessment_folder(std::string_view assessment_id);

// Makes sure "answer_sheet_eval/<assessment id>/<sub>" exists: the module folder ("Failed to create
// module dir: "), the assessment folder ("Failed to create assessment dir: "), then `sub` (the
// failure text given, such as "Failed to create sheets dir: "), each followed by the cause. The
// result must resolve inside the assessment's folder. Answers the folder relative to the data
// directory, with "/" between the parts.
core::Result<std::string> ensure_ase_folder(const std::filesystem::path& data_dir, std::string_view assessment_id,
                                            std::string_view sub, std::string_view sub_failure);

// Removes a file a row of the assessment names, which must lie inside "answer_sheet_eval/<assessment
// id>/<sub>"; failures are logged and otherwise ignored (the row is gone already).
void remove_ase_file(const std::filesystem::path& data_dir, std::string_view assessment_id, std::string_view sub,
                     std::string_view stored);

// Removes "answer_sheet_eval/<assessment id>/<sub>" (the whole assessment folder when `sub` is
// empty) with everything in it; failures are logged and otherwise ignored.
void remove_ase_folder(const std::filesystem::path& data_dir, std::string_view assessment_id, std::string_view sub);

}  // namespace db
