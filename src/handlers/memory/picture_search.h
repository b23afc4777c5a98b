// Pictures from outside: the open image search over Wikimedia Commons and Openverse, and the
// board editor's 3D part models from the part catalogue's content host, kept in the data
// directory's "board-models" folder. Every request carries the picture-search User-Agent; bodies
// are capped, so a hostile or broken server cannot fill memory or the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory {

struct PictureSearchSettings {
    std::string commons_url = "https://commons.wikimedia.org/w/api.php";
    std::string openverse_url = "https://api.openverse.org/v1/images/";
    std::string contact_url = "https://duzive.app";      // inside the User-Agent
    std::string support_mailbox = "support@duzive.app";  // inside the User-Agent
    std::chrono::milliseconds search_timeout{15000};
    std::size_t search_max_bytes = std::size_t{8} * 1024 * 1024;
    std::string part_catalogue_host = "parts-cdn.duzive.app";
    std::chrono::milliseconds model_timeout{90000};
    std::size_t model_max_bytes = std::size_t{100} * 1024 * 1024;

    static PictureSearchSettings from_environment();
    // "DozezaViv/1.0 (<contact>; <mailbox>) picture search"
    std::string user_agent() const;
};

// image_search (query, maxResults?): {"images": [PictureResult], "method", "error"}. Both
// catalogues are asked at once; Commons pictures (by their "index", at least 300 × 200) come
// first, Openverse pictures fill the rest, each image address once, at most the limit (8 when
// absent, 1 to 20). One catalogue failing adds nothing; both failing answer "method" "error" and
// "Picture search is unreachable (<Commons failure>; <Openverse failure>)". Rejects a blank query
// with "Empty search".
core::Result<core::Json> image_search(const std::string& query, const std::optional<std::uint64_t>& max_results,
                                      platform::AppHandle app);

// board_model (url): the model file's bytes in base64, from "board-models/<16 hex digits of the
// address's SHA-256>-<last path segment, percent-encoding kept, other than [A-Za-z0-9._-] as "_">"
// when it is there, else downloaded (90 s) and kept there (written whole or not at all; a failed
// write is ignored). Redirects are followed only to public http(s) addresses. Errors: "Bad model
// address" (not an http or https address), "Only part catalogue models are kept here" (another
// host), "No app data folder", "Model download failed (<status> <reason>)", the HTTP client's
// failure text.
core::Result<std::string> board_model(const std::string& url, platform::AppHandle app);

}  // namespace handlers::memory
