// perform_update (no arguments; never rejects): backs up the user's data, empties the update
// folder, reads the release manifest, downloads this platform's package with resumption, checks
// its minisign signature with the update public key (setting DOZEZAVIV_UPDATE_PUBLIC_KEY) and
// answers {message, progress, file_path}: "Update downloaded successfully", 100 and the package
// (its signature saved beside it as "<name>.sig"); "Already running the latest version", 1;
// otherwise progress 0 and no path: "Failed to determine update directory", "Failed to create
// update directory", "Failed to fetch update info", "Failed to fetch update info: HTTP <status>",
// "Failed to parse update info", "Version information not found", "Update package URL not found",
// the download's texts (package_download.h), and "The update failed its signature check" (the
// package is deleted). One run at a time: it holds update_lock() throughout.
#pragma once

#include <string>

#include "core/json.h"
#include "platform/shell.h"

namespace handlers::update {

core::Json perform_update(platform::AppHandle app);

// 0 for a disk image (a URL ending ".squashfs"), else 1: disk images are tried first.
int artifact_rank(const std::string& url);

// The package URL to download for the manifest's `url`: unchanged when it names ".squashfs",
// ".tar.gz" or ".zip" anywhere, else the disk image "DozezaViv_<version>_x86_64.squashfs" in the
// same folder of the same host, the version being the second "_"-separated piece of the URL's file
// name (unchanged when there is none or the URL cannot be read). Prints what it decided.
std::string package_url_for(const std::string& url);

}  // namespace handlers::update
