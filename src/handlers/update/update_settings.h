// The updater's settings: where releases are published, the name of this platform's manifest and
// the maker's update-signing public key. Read at each use.
#pragma once

#include <string>
#include <string_view>

namespace handlers::update {

// This build's platform key in release manifests.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdateSettings {
    // DOZEZAVIV_UPDATE_BASE_URL: the files host's base address, always ending in "/".
    std::string base_url = "https://updates.duzive.app/";
    // DOZEZAVIV_UPDATE_PLATFORM_MANIFEST: this platform's manifest beside "latest.json".
    std::string platform_manifest = "linux_latest.json";
    // DOZEZAVIV_UPDATE_PUBLIC_KEY: the minisign public key packages must be signed with (the key
    // file's text, its key line, or base64 of the file); none is built in, so without it no
    // package is accepted.
    std::string public_key;

    static UpdateSettings from_environment();
};

}  // namespace handlers::update
