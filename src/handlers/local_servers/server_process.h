// What the local model servers (llama-server, sd-server, and later ones) share: the process-wide
// slot that holds a server child with its base URL and the downloads in flight, the lookup of a
// server's folder among the install folders, the end of a log kept at a character boundary, the
// clean-up of a stray server left listening on a port, and the settings owner key of `app.db`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/json.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace platform {
class AppHandle;
}

namespace handlers::local_servers {

// One server's process-wide record. Each part has its own lock, held only for one check or change;
// the child lock is never taken while the base-URL lock is held.
class ServerSlot {
public:
    // Reserves the child part for a start: false when a child is held or another start holds the
    // reservation. A start that fails before it stores a child releases it.
    bool reserve();
    void release();
    // Stores the started child (ending the reservation) and its base URL.
    void store(core::Child child, std::string base_url);

    bool holds_child();
    std::optional<pid_t> pid();
    // When the held child has ended: takes it out and answers true. False while it runs or when
    // no child is held.
    bool take_if_exited();
    // Takes the child out, kills its process group and reaps it; then forgets the base URL.
    // Answers whether a child was held.
    bool stop();

    std::optional<std::string> base_url();
    void set_base_url(std::optional<std::string> url);

    // Downloads in flight, by file name: add answers false when the name is already listed.
    bool add_download(const std::string& name);
    void remove_download(const std::string& name);
    bool downloading(const std::string& name);
    // Cancel requests: `request_cancel` marks a name in flight (and cancels its token); the
    // download takes the mark when it stops.
    void set_cancel_token(const std::string& name, core::CancelToken token);
    void request_cancel(const std::string& name);
    bool cancel_requested(const std::string& name);
    void clear_cancel(const std::string& name);

private:
    std::mutex child_mutex_;
    std::optional<core::Child> child_;
    bool reserved_ = false;
    std::mutex url_mutex_;
    std::optional<std::string> base_url_;
    std::mutex downloads_mutex_;
    std::set<std::string> downloads_;
    std::vector<std::pair<std::string, core::CancelToken>> tokens_;
    std::mutex cancels_mutex_;
    std::set<std::string> cancels_;
};

// The records of the language-model server and the image server, made on first use.
ServerSlot& llama_server_state();
ServerSlot& sd_server_state();

// The folders that may hold a folder-form server's subfolder `subfolder` ("server", "server-sd"),
// in search order: the data folder, the folder of the running executable, and in developer builds
// the build tree's sidecar folder. Each joined with `subfolder`.
std::vector<std::filesystem::path> server_dir_candidates(const std::optional<std::filesystem::path>& data_dir,
                                                         std::string_view subfolder);
// The first candidate holding `program`, else the first candidate. Errors: "cannot resolve
// `<subfolder>` dir" when there is none.
core::Result<std::filesystem::path> select_server_dir(const std::vector<std::filesystem::path>& candidates,
                                                      std::string_view subfolder, std::string_view program);

// The target triple of this build, for sidecars shipped under "<name>-<triple>".
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";

// The child's environment: LD_LIBRARY_PATH set to exactly the server's folder.
std::vector<std::pair<std::string, std::string>> server_environment(const std::filesystem::path& folder);

// The last `max_bytes` bytes of `text`, starting at the first character boundary at or after the
// cut; the whole text when it is not longer.
std::string tail_at_char_boundary(std::string_view text, std::size_t max_bytes);

// Sends SIGKILL to this user's processes listening on `port` whose program is exactly `program`,
// except `spare` (our own child). Answers how many were signalled.
std::size_t stop_stray_servers(uint16_t port, std::string_view program, std::optional<pid_t> spare);

// The answers both servers give about their accelerated builds: this build runs on the CPU only,
// so the backend is "cpu", CUDA is neither present nor installable, and removing it removes the
// folder `<data>/<server_folder>/win-cuda` an earlier installation may have left.
core::Json cpu_backend_info();
core::Json no_cuda_status();
core::Result<void> remove_cuda_folder(const platform::AppHandle& app, std::string_view server_folder);

// The key of the settings rows in `app.db`: the system row's account key trimmed, or
// "current_user" when it is empty. Never fails.
std::string settings_owner_key(const platform::AppHandle& app);

}  // namespace handlers::local_servers
