/*
 * Keeps the state of each local server in a ServerSlot and offers the helpers for finding,
 * launching and clearing server programs. A start calls reserve(), then store() with the child, or
 * release() if it fails before that; stop() or take_if_exited() empties the slot again. The child,
 * the URL, the downloads and the cancel marks have a mutex each, and no method holds two of them
 * at once, so they cannot lock each other out, but a reader may see one part change before
 * another.
 */
#include "handlers/local_servers/server_process.h"

#include <algorithm>
#include <csignal>

#include "core/text.h"
#include "handlers/kill_server/kill_server.h"
#include "platform/listening_processes.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"

namespace fs = std::filesystem;

namespace handlers::local_servers {

// The flag covers the time between the decision to start and store(), when there is no child yet
// to show that the slot is in use.
bool ServerSlot::reserve() {
    std::lock_guard lock(child_mutex_);
    if (child_ || reserved_) return false;
    reserved_ = true;
    return true;
}

void ServerSlot::release() {
    std::lock_guard lock(child_mutex_);
    reserved_ = false;
}

// Call it only with a reservation held: emplace would destroy a child that is already there. The
// URL follows after the child lock is dropped.
void ServerSlot::store(core::Child child, std::string base_url) {
    {
        std::lock_guard lock(child_mutex_);
        child_.emplace(std::move(child));
        reserved_ = false;
    }
    set_base_url(std::move(base_url));
}

// True also for a child that has exited but has not been taken out yet.
bool ServerSlot::holds_child() {
    std::lock_guard lock(child_mutex_);
    return child_.has_value();
}

std::optional<pid_t> ServerSlot::pid() {
    std::lock_guard lock(child_mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

// True once per child: the next call finds the slot empty and returns false. False therefore means
// "still running" or "no child", and the base URL is left as it was.
bool ServerSlot::take_if_exited() {
    std::optional<core::Child> ended;
    {
        std::lock_guard lock(child_mutex_);
        if (!child_ || !child_->try_wait()) return false;
        ended = std::move(child_);
        // Moving from an optional leaves it engaged, so without the reset the slot would still
        // count as occupied.
        child_.reset();
    }
    return true;
}

// The child is moved out under the lock but killed and awaited outside it, so other callers are
// not held up for as long as 5 seconds. A reservation is left alone.
bool ServerSlot::stop() {
    std::optional<core::Child> child;
    {
        std::lock_guard lock(child_mutex_);
        child = std::move(child_);
        child_.reset();
    }
    if (child) {
        // SIGKILL cannot be caught, so the server gets no chance to tidy up; the wait collects the
        // ended process.
        child->kill(SIGKILL);
        child->wait(std::chrono::seconds(5));
    }
    set_base_url(std::nullopt);
    return child.has_value();
}

std::optional<std::string> ServerSlot::base_url() {
    std::lock_guard lock(url_mutex_);
    return base_url_;
}

void ServerSlot::set_base_url(std::optional<std::string> url) {
    std::lock_guard lock(url_mutex_);
    base_url_ = std::move(url);
}

// False when the name is already listed, which lets a caller refuse a second download of the same
// file.
bool ServerSlot::add_download(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    return downloads_.insert(name).second;
}

// Drops every token kept under the name. A cancel mark stays until clear_cancel() is called.
void ServerSlot::remove_download(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    downloads_.erase(name);
    std::erase_if(tokens_, [&](const auto& entry) { return entry.first == name; });
}

bool ServerSlot::downloading(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    return downloads_.contains(name);
}

void ServerSlot::set_cancel_token(const std::string& name, core::CancelToken token) {
    std::lock_guard lock(downloads_mutex_);
    tokens_.emplace_back(name, std::move(token));
}

// A name that is not downloading is ignored, so no mark is left to hit a later download. The mark
// is set before the tokens fire, so code woken by a token already finds cancel_requested() true.
// The tokens are copied out first so that cancel() runs without a lock.
void ServerSlot::request_cancel(const std::string& name) {
    std::vector<core::CancelToken> tokens;
    {
        std::lock_guard lock(downloads_mutex_);
        if (!downloads_.contains(name)) return;
        for (const auto& [key, token] : tokens_) {
            if (key == name) tokens.push_back(token);
        }
    }
    {
        std::lock_guard lock(cancels_mutex_);
        cancels_.insert(name);
    }
    for (const core::CancelToken& token : tokens) token.cancel();
}

bool ServerSlot::cancel_requested(const std::string& name) {
    std::lock_guard lock(cancels_mutex_);
    return cancels_.contains(name);
}

void ServerSlot::clear_cancel(const std::string& name) {
    std::lock_guard lock(cancels_mutex_);
    cancels_.erase(name);
}

// One slot for the whole process, built safely at the first call even with several threads.
ServerSlot& llama_server_state() {
    static ServerSlot slot;
    return slot;
}

ServerSlot& sd_server_state() {
    static ServerSlot slot;
    return slot;
}

// The order is the priority: the data folder, then the folder of the running executable, then the
// development folder if built in. Existence is not tested here.
std::vector<fs::path> server_dir_candidates(const std::optional<fs::path>& data_dir, std::string_view subfolder) {
    std::vector<fs::path> folders;
    if (data_dir) folders.push_back(*data_dir / subfolder);
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.push_back(exe.parent_path() / subfolder);
#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
    folders.push_back(fs::path(DOZEZAVIV_DEV_SIDECAR_DIR) / subfolder);
#endif
    return folders;
}

core::Result<fs::path> select_server_dir(const std::vector<fs::path>& candidates, std::string_view subfolder,
                                         std::string_view program) {
    for (const fs::path& folder : candidates) {
        std::error_code error;
        if (fs::exists(folder / program, error)) return folder;
    }
    if (candidates.empty()) return std::unexpected("cannot resolve `" + std::string(subfolder) + "` dir");
    // With no match the first candidate is returned, so the caller can name a concrete path in its
    // error.
    return candidates.front();
}

// Lets the dynamic loader find shared libraries that lie beside the server program.
std::vector<std::pair<std::string, std::string>> server_environment(const fs::path& folder) {
    return {{"LD_LIBRARY_PATH", folder.string()}};
}

std::string tail_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // In UTF-8 the bytes 10xxxxxx continue a character, so the start moves past them. For "aéb"
    // (61 C3 A9 62) and a limit of 2, the start is at A9, moves to 62 and gives "b". The result
    // may thus be a little shorter than the limit.
    std::size_t start = text.size() - max_bytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return std::string(text.substr(start));
}

// A process must listen on the port and run the named program; another program on that port is
// left alone, and so is the pid in `spare`. Returns how many were signalled.
std::size_t stop_stray_servers(uint16_t port, std::string_view program, std::optional<pid_t> spare) {
    const auto chosen = [&](const platform::ListeningProcess& process) {
        if (spare && process.pid == *spare) return false;
        return kill_server::runs_program(process.argv, program);
    };
    return platform::signal_listening_processes(port, chosen, SIGKILL).size();
}

core::Json cpu_backend_info() { return core::Json{{"backend", "cpu"}, {"available", core::Json::array({"cpu"})}}; }

core::Json no_cuda_status() {
    return core::Json{{"nvidia_present", false}, {"installed", false}, {"supported", false}};
}

core::Result<void> remove_cuda_folder(const platform::AppHandle& app, std::string_view server_folder) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("app data dir missing");
    const std::filesystem::path folder = *data_dir / server_folder / "win-cuda";
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link is found too, and remove_all
    // then deletes the link and not its target. A folder that does not exist counts as success.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        std::filesystem::remove_all(folder, error);
        if (error) return std::unexpected(error.message());
    }
    return {};
}

// The key is part of how settings are stored, so a change to the trimming or to the fallback name
// would cut users off from their saved texts. `trimmed` points into `key`, hence the copy on
// return.
std::string settings_owner_key(const platform::AppHandle& app) {
    const std::string key = secure_store::get_system_account_key(app);
    const std::string_view trimmed = core::trim_white_space(key);
    if (trimmed.empty()) return "current_user";
    return std::string(trimmed);
}

}  // namespace handlers::local_servers
