// add_to_bucketlist: one file of the user's resources becomes an entry of the asset library's
// bucket list (type "bucketlist", downloaded "true"; the path is also the entry's name). The same
// path added twice gives two entries.
//
// Command (asynchronous): add_to_bucketlist (path), a path relative to the user's resources folder
// such as assets/borders/a.png. Answers "Asset inserted successfully. Rows affected: 1"; rejects
// with "Database error: <cause>", or "Invalid asset path" for an empty path.
#pragma once

#include <string>

#include "core/result.h"

namespace handlers::assets {

core::Result<std::string> add_to_bucketlist(const std::string& path);

}  // namespace handlers::assets
