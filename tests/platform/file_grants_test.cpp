// File grants and the confinement of file-command paths, as tables of paths.
#include "platform/file_grants.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileGrants, AllowsTheGrantedFileAndItsPartSiblingsOnly) {
    platform::FileGrants grants;
    grants.grant("/home/u/Documents/report.pdf");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/u/Documents/report.pdf", true},
        {"/home/u/Documents/./report.pdf", true},
        {"/home/u/Documents/report.pdf.part0", true},
        {"/home/u/Documents/report.pdf_part_12", true},
        {"/home/u/Documents/report.pdf-part3", true},
        {"/home/u/Documents/report.pdfx", false},
        {"/home/u/Documents/report.pdf.bak", false},
        {"/home/u/Documents/other.pdf", false},
        {"/home/u/report.pdf", false},
        {"/home/u/Documents/sub/report.pdf.part0", false},
    };
    for (const auto& [path, allowed] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(grants.allows(path), allowed);
    }
}

TEST(ResolveCommandPath, RefusesRelativeDotDotAndOutsidePathsUnlessGranted) {
    const std::filesystem::path data = "/nonexistent-data-i17";
    platform::FileGrants grants;
    grants.grant("/elsewhere/out.bin");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent-data-i17/temp/a", ""},
        {"/nonexistent-data-i17/temp/../../etc/passwd", "Path must not contain '..': /nonexistent-data-i17/temp/../../etc/passwd"},
        {"/nonexistent-data-i17-other/a", "Access denied: /nonexistent-data-i17-other/a is outside the app data directory"},
        {"temp/a", "Path must be absolute: temp/a"},
        {"", "Path is empty"},
        {"/elsewhere/out.bin", ""},
        {"/elsewhere/out.bin.part1", ""},
        {"/elsewhere/in.bin", "Access denied: /elsewhere/in.bin is outside the app data directory"},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        const core::Result<std::filesystem::path> resolved = platform::resolve_command_path(data, &grants, path);
        EXPECT_EQ(resolved ? std::string() : resolved.error(), error);
    }
}

}  // namespace
