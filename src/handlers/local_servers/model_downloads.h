// Model downloads into the two model folders, and the image-model catalogue.
//
// Every file is fetched through a partial file beside it under a process-wide lock of its path: a
// second download that needs the same file (two image models sharing a VAE) waits, then finds it
// present and skips it. Downloads have connect and stall limits (server_configs.h).
//
// Commands (arguments; answer; errors at once; errors later come in the last progress record):
//   download_llama_model (url, filename, mmprojUrl?, mmprojFilename?); the destination. Errors:
//     "invalid model filename", "model is already downloading". Records "llama_download_progress".
//     Later: the client's text, "HTTP <status>", "projector: <why>", "projector HTTP <status>".
//   download_llama_mmproj (modelPath, mmprojUrl); the projector path. Errors: "model has no parent
//     directory", "invalid model path", "projector is already downloading".
//   download_sd_model (url, filename, components); the destination. Errors: "invalid model
//     filename", "invalid component filename: <file>", "model is already downloading". Records
//     "sd_download_progress"; later "<file>: <why>", "<file>: HTTP <status>", "cancelled".
//   cancel_sd_download (filename); null.
//   get_sd_catalog (); the image models; rows 4 and 5 only when the server's `.sd-tag` allows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/shell.h"

namespace handlers::local_servers {

// Shared by every feature that downloads model files.
//
// A progress record {filename, downloaded, total, percentage, done, error, path}, in that order;
// percentage is downloaded / total * 100, 0 when total is 0.
core::Json llm_record(const std::string& filename, std::uint64_t downloaded, std::uint64_t total, bool done,
                      std::optional<std::string> error, std::optional<std::string> path);

enum class Fetched { present, done };

struct FetchError {
    std::string text;
    bool cancelled = false;
};

// Fetches `url` into `destination` through `part` under the destination's lock, with the download
// limits of LocalServerSettings; a destination that exists (now, or once the lock is ours) is left
// alone. Failures: `prefix` + the client's text, `status_prefix` + "<code> <reason>", "cancelled".
std::expected<Fetched, FetchError> fetch_file(const std::string& url, const std::filesystem::path& destination,
                                              const std::filesystem::path& part, const core::CancelToken& cancel,
                                              const std::function<bool(std::uint64_t, std::uint64_t)>& progress,
                                              const std::string& prefix, const std::string& status_prefix);

// Progress sent at most once per kProgressStep bytes written, whatever the pieces' sizes.
inline constexpr std::uint64_t kProgressStep = 4'000'000;
std::function<bool(std::uint64_t, std::uint64_t)> every_step(std::function<void(std::uint64_t, std::uint64_t)> send);

// "<name>.gguf" -> "<name>.gguf.part" beside it.
std::filesystem::path gguf_part(const std::filesystem::path& destination);

struct SdComponentSpec {
    std::string role;
    std::string file;
    std::string url;
    // {role, file, url}, all texts.
    static core::Result<SdComponentSpec> from_json(const core::Json& json);
};

core::Result<std::string> download_llama_model(std::string url, std::string filename,
                                               std::optional<std::string> mmprojUrl,
                                               std::optional<std::string> mmprojFilename, platform::AppHandle app);
core::Result<std::string> download_llama_mmproj(std::string modelPath, std::string mmprojUrl, platform::AppHandle app);
core::Result<std::string> download_sd_model(std::string url, std::string filename,
                                            std::vector<SdComponentSpec> components, platform::AppHandle app);
void cancel_sd_download(std::string filename);

// The number after "master-" of the first `.sd-tag` readable in the server folders, if any.
std::optional<unsigned> sd_build_number(const std::vector<std::filesystem::path>& folders);
core::Json get_sd_catalog(platform::AppHandle app);

}  // namespace handlers::local_servers
