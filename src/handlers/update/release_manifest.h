// The release manifest on the files host: the fetch rule every updater command shares (this
// platform's manifest, then the generic "latest.json"), and reading its keys, where a value of the
// wrong JSON type counts as absent.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "handlers/update/update_settings.h"

namespace handlers::update {

// base + the platform manifest's name.
std::string platform_manifest_url(const UpdateSettings& settings);

struct ManifestFailure {
    enum class Kind { no_response, status };
    Kind kind;
    std::string cause;  // the client's error text, or the status as "404 Not Found"
};

// GET the platform manifest; when it gets no response or answers outside 200..299, prints
// `fallback_line` and GETs base + "latest.json". Answers the body of the 2xx reply, or how the
// second request failed (the first one's outcome is not reported).
std::expected<std::string, ManifestFailure> fetch_release_manifest(const UpdateSettings& settings,
                                                                   std::string_view fallback_line);

// The manifest's text at `key` of `object`, none when absent, not text, or `object` not an object.
std::optional<std::string> manifest_text(const core::Json& object, std::string_view key);
// The value at `key` when it is an object, else null.
const core::Json* manifest_object(const core::Json& object, std::string_view key);
// The platform entry of this build (`platforms` / kPlatformKey), or null.
const core::Json* platform_entry(const core::Json& manifest);

}  // namespace handlers::update
