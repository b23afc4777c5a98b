// FullPath: a full path the page gave for a file the app writes (an export's destination). It can
// only be made from a text that is non-empty, absolute and free of NUL characters, so a command
// that takes one never writes into the process's working folder and never hands the system a
// name that a NUL would cut short. Where the path may lead is a separate decision
// (platform/file_grants.h); this type only says that the text names one place in full.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace core {

class FullPath {
public:
    // Errors: "Path is empty", "Path must not contain a NUL character", "Path must be absolute: <path>".
    static Result<FullPath> make(std::string_view text);

    // The same check on a command argument (json_args.h reads a FullPath this way): a JSON text,
    // else "invalid type: <found>, expected a string".
    static Result<FullPath> from_json(const Json& value);

    const std::filesystem::path& path() const { return path_; }

private:
    explicit FullPath(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace core
