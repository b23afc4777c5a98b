// FullPath: only a non-empty, absolute, NUL-free text becomes one, read directly or as a command
// argument.
#include "core/full_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_args.h"

namespace {

TEST(FullPath, OnlyANonEmptyAbsoluteNulFreeTextIsAFullPath) {
    // Pairs a text with its expected error, empty for an accepted path. The NUL cases give their
    // length explicitly because a plain literal would be cut at the NUL. The one that starts with
    // a NUL is not absolute either, yet it must report the NUL, so that check comes first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/out.vrq", ""},
        {"/home/u/../u/./out.vrq", ""},
        {"", "Path is empty"},
        {"out.vrq", "Path must be absolute: out.vrq"},
        {"./out.vrq", "Path must be absolute: ./out.vrq"},
        {"../out.vrq", "Path must be absolute: ../out.vrq"},
        {std::string("/home/u/out.vrq\0.txt", 20), "Path must not contain a NUL character"},
        {std::string("\0/etc/passwd", 12), "Path must not contain a NUL character"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const core::Result<core::FullPath> made = core::FullPath::make(text);
        EXPECT_EQ(made ? std::string() : made.error(), error);
        if (made) {
            // The text is kept as given: "/home/u/../u/./out.vrq" is accepted without resolving
            // its dots.
            EXPECT_EQ(made->path().string(), text);
        }
    }
}

TEST(FullPath, IsReadAsACommandArgumentWithTheSameChecks) {
    // The number and the null fail as non-strings before the path rules apply, so their errors
    // speak of types and not of paths.
    const std::vector<std::pair<core::Json, std::string>> cases = {
        {"/tmp/x.vrq", ""},
        {"x.vrq", "Path must be absolute: x.vrq"},
        {std::string("/tmp/x\0y", 8), "Path must not contain a NUL character"},
        {5, "invalid type: integer `5`, expected a string"},
        {nullptr, "invalid type: null, expected a string"},
    };
    for (const auto& [value, error] : cases) {
        SCOPED_TRACE(value.dump());
        const core::Result<core::FullPath> read = core::read_json_value<core::FullPath>(value);
        EXPECT_EQ(read ? std::string() : read.error(), error);
    }
}

}  // namespace
