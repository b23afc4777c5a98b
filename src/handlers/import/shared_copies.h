// Copies into the folders every project shares (`user/images/`, `user/models/`): a file already
// there is never replaced by different content. Identical content is reused; different content
// goes under the first free name "<stem>_<n><ext>" (or reuses such a name holding the same bytes),
// so placing the same file again always lands on the same name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::import {

struct SharedCopy {
    std::string name;  // the name below the folder the file now has ("chair_1.glb", "sub/lamp.glb")
    bool copied;       // false when an identical file was there already
};

// Places `source` at `folder`/`name` (`name` is a relative "/"-separated path without ".."; its
// parent folders are created). The copy goes to a temporary file first and is linked into place
// only where no file exists, so a second import running at the same time cannot replace it either.
// Fails with the cause of the failed step.
core::Result<SharedCopy> place_shared_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           std::string_view name);

// True when both paths are regular files (links not followed) with the same bytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// A project id that may name a folder below `projects/`: one non-empty path component, not "." or
// "..", without "/", "\" or NUL. Otherwise "Invalid project id: <id>".
core::Result<void> check_project_id(std::string_view id);

}  // namespace handlers::import
