/*
 * Installs a photo-to-3D engine under the app's data folder and runs it on pictures. The install
 * fetches uv, lets it build a Python environment with the packages, unpacks the model code, writes
 * the runner script and downloads the weights, leaving a .ready marker at the end. Generation
 * needs that marker, works in a work folder it clears first and copies the finished mesh to
 * 3d/generated. Both hold one process-wide busy flag, so a second call is turned away at once;
 * status and cancel do not take it. Progress goes to the page as events, failures come back as
 * text.
 */
#include "handlers/cad_local/local_3d.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <zip.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "core/zip_unpack.h"
#include "handlers/cad_local/runner.h"
#include "handlers/cad_local/runner_files.h"
#include "net/http_client.h"
#include "platform/data_folder.h"

namespace handlers::cad_local {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinimumGigabytes = 16;
constexpr std::uint64_t kDownloadMegabytes = 5600;
constexpr std::size_t kCheckedTailLines = 12;
// Must equal the top folder inside the model code archive, which GitHub names after repository and
// commit. It carries the same commit as the default address in from_environment; if only one of
// them changes, the rename in install_model_code finds no such folder.
constexpr std::string_view kModelFolder = "Hunyuan3D-2-f8db63096c8282cb27354314d896feba5ba6ff8a";
constexpr std::string_view kStalledTwice =
    "Your computer's graphics memory is too busy right now. Close other heavy apps (or local AI models) and try "
    "again, or use Duzive Cloud.";
constexpr int kStallExitCode = 75;

// Set while an install or a generation runs.
std::atomic<bool> busy_flag{false};

// Holds the busy flag for one run and lowers it however the run ends.
class BusyHold {
public:
    // exchange sets the flag and returns its earlier value in one step, so of two calls arriving
    // together just one sees false and holds it. The other sees true, and its destructor leaves
    // the flag alone, as it belongs to the running call.
    BusyHold() : held_(!busy_flag.exchange(true)) {}
    ~BusyHold() {
        if (held_) busy_flag.store(false);
    }
    // A copy would lower the flag a second time, perhaps during a later run.
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Runs body in the calling thread while the flag is held and returns its result. Exceptions become
// error text with the abnormal prefix, so they don't leave the command, and the flag is lowered on
// each way out. The body's result must be a core::Result with a text error.
template <class Body>
auto under_busy_guard(std::string_view abnormal, Body&& body) -> decltype(body()) {
    const BusyHold hold;
    if (!hold.held()) return std::unexpected(std::string("Local 3D is busy"));
    try {
        return body();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(abnormal) + error.what());
    } catch (...) {
        return std::unexpected(std::string(abnormal) + "unknown error");
    }
}

std::string error_text(const std::error_code& error) { return error.message(); }

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

core::Result<void> make_folder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return std::unexpected(error_text(error));
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::uint64_t machine_memory() {
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes, hence the product. A failed call gives 0, which the
    // hardware check takes as unknown and not as too little.
    if (sysinfo(&info) != 0) return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

// Archives come only over https; plain http is accepted for loopback hosts alone, where nothing
// on the network can alter them.
bool allowed_archive_address(std::string_view url) {
    const std::string lower = core::ascii_lower(url);
    if (lower.starts_with("https://")) return true;
    for (const std::string_view host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/",
                                        "http://localhost:", "http://localhost/"}) {
        if (lower.starts_with(host)) return true;
    }
    return false;
}

std::string hex(const core::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : digest) {
        // The high half of the byte comes first: 175 (0xaf) gives 175 >> 4 = 10, "a", then 175 &
        // 15 = 15, "f".
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// The pin check of a downloaded archive: nothing to check when no pin is set.
core::Result<void> check_pin(const fs::path& file, const std::string& pin, std::string_view setting) {
    if (pin.empty()) return {};
    auto digest = core::sha256_file(file);
    if (!digest) return std::unexpected(digest.error());
    // hex writes lower case, so the pin is trimmed and lowered before comparing; a pin pasted in
    // capitals or with a line end still matches. On a mismatch the file is deleted, so the refused
    // archive does not stay in the folder.
    if (hex(*digest) != core::ascii_lower(core::trim_white_space(pin))) {
        remove_quietly(file);
        return std::unexpected("Checksum mismatch: " + std::string(setting));
    }
    return {};
}

// Checks the address before any request goes out and the pin once the file is complete. The
// setting names serve only the error texts, telling the user which setting to look at.
core::Result<void> fetch_archive(const std::string& url, std::string_view url_setting, const fs::path& destination,
                                 const std::string& pin, std::string_view pin_setting) {
    if (!allowed_archive_address(url)) {
        return std::unexpected("Only https addresses are allowed: " + std::string(url_setting));
    }
    if (auto downloaded = download_to_file(url, destination); !downloaded) return downloaded;
    return check_pin(destination, pin, pin_setting);
}

core::Result<void> write_text(const fs::path& path, std::string_view text) {
    return core::write_file_atomic(path, text);
}

// Copies the first entry of the zip whose name after its last "/" is "uv" to `target`.
core::Result<bool> copy_uv_from_zip(const fs::path& archive, const fs::path& target) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (zip == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = "Bad archive: " + std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    // The archive is only read, so it is closed by discarding. The entry opened below is declared
    // later and therefore closed first, while its archive is still open.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> owned(zip, zip_discard);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(index), 0);
        if (raw == nullptr) continue;
        const std::string_view name(raw);
        const std::size_t slash = name.rfind('/');
        // Only the last component is compared: "uv" and "bin/uv" match, "bin/uvx" does not. A
        // folder entry "uv/" ends in a slash, which leaves an empty name and no match.
        if ((slash == std::string_view::npos ? name : name.substr(slash + 1)) != "uv") continue;
        zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
        if (entry == nullptr) return std::unexpected(std::string(zip_strerror(zip)));
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> open_entry(entry, zip_fclose);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(std::string(std::strerror(errno)));
        std::vector<char> buffer(64 * 1024);
        zip_int64_t got = 0;
        while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) out.write(buffer.data(), got);
        // zip_fread gives 0 at the end of the entry and a negative number on failure, so the loop
        // stops for both and the failure is told apart here.
        if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry)));
        out.close();
        // Write errors stick to the stream and closing flushes what is still buffered, so this one
        // test covers the whole copy, a full disk included.
        if (!out) return std::unexpected(std::string(std::strerror(errno)));
        return true;
    }
    return false;
}

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// Unpacks the first entry of the gzip-compressed tar whose path ends in the component "uv".
core::Result<bool> copy_uv_from_tar_gz(const fs::path& archive_path, const fs::path& target) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(std::string(archive_error_string(reader.get())));
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return false;
        // Warnings are let pass: libarchive's codes fall as they get worse, and only those below
        // ARCHIVE_WARN mean the entry could not be read.
        if (status < ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(reader.get())));
        const char* raw = archive_entry_pathname(entry);
        const std::string_view name = raw != nullptr ? raw : "";
        // Only a regular file will do, so a folder or link called "uv" is passed over. The slash
        // in "/uv" keeps a name such as "myuv" from matching.
        if (archive_entry_filetype(entry) != AE_IFREG || !(name == "uv" || name.ends_with("/uv"))) continue;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(std::string(std::strerror(errno)));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read < ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(reader.get())));
            out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        }
        out.close();
        if (!out) return std::unexpected(std::string(std::strerror(errno)));
        return true;
    }
}

core::Result<void> install_uv(const fs::path& local, const Local3dSettings& settings,
                              const platform::AppHandle& app) {
    emit_local_3d_progress(app, 2, "Downloading the installer");
    // The address decides the format: one ending in ".zip" is read as a zip, anything else as a
    // gzip-compressed tar. The test is case-sensitive.
    const bool zip = settings.uv_archive_url.ends_with(".zip");
    const fs::path archive = local / (zip ? "uv.zip" : "uv.tar.gz");
    if (auto fetched = fetch_archive(settings.uv_archive_url, "DOZEZAVIV_UV_ARCHIVE_URL", archive,
                                     settings.uv_archive_sha256, "DOZEZAVIV_UV_ARCHIVE_SHA256");
        !fetched) {
        return fetched;
    }
    if (auto made = make_folder(local / "uv"); !made) return made;
    const fs::path program = local / "uv" / "uv";
    auto found = zip ? copy_uv_from_zip(archive, program) : copy_uv_from_tar_gz(archive, program);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("uv was not in the archive"));
    std::error_code ignored;
    // The copy is written as an ordinary file, so it has to be made executable before uv_command
    // can start it.
    fs::permissions(program, static_cast<fs::perms>(0755), fs::perm_options::replace, ignored);
    fs::remove(archive, ignored);
    return {};
}

// Relies on the engine folder already existing, which install_body creates before its package
// step; the rename below does not create parents.
core::Result<void> install_model_code(const fs::path& local, const Local3dSettings& settings,
                                      const platform::AppHandle& app) {
    emit_local_3d_progress(app, 55, "Downloading the model code");
    const fs::path archive = local / "model.zip";
    if (auto fetched = fetch_archive(settings.model_code_archive_url, "DOZEZAVIV_MODEL_CODE_ARCHIVE_URL", archive,
                                     settings.model_code_archive_sha256, "DOZEZAVIV_MODEL_CODE_ARCHIVE_SHA256");
        !fetched) {
        return fetched;
    }
    const fs::path unpack = local / "model-unpack";
    // An interrupted install may have left files here, and these must not mix with the new ones.
    remove_quietly(unpack);
    core::UnpackOptions options;
    options.unsafe = core::UnsafeEntries::kRefuse;
    options.recorded_modes = true;
    if (auto unpacked = core::unpack_zip_checked(archive, unpack, options); !unpacked) {
        return std::unexpected("Unpack failed: " + unpacked.error());
    }
    // A rename cannot replace a folder that has content, so the old model goes first. Unpacking
    // has succeeded by then, which means a bad archive leaves the earlier model in place.
    remove_quietly(local / "engine" / "model");
    std::error_code error;
    fs::rename(unpack / kModelFolder, local / "engine" / "model", error);
    if (error) return std::unexpected("Unpack failed: " + error_text(error));
    remove_quietly(unpack);
    remove_quietly(archive);
    return {};
}

core::ProcessSpec runner_command(const fs::path& local, std::vector<std::string> arguments) {
    core::ProcessSpec spec;
    spec.argv = {(local / "venv" / "bin" / "python").string(), (local / "engine" / "engine.py").string()};
    for (auto& argument : arguments) spec.argv.push_back(std::move(argument));
    // Python holds back output that goes to a pipe; unbuffered, the script's lines arrive while it
    // works and not in one lump at the end.
    spec.env_set = {{"PYTHONUNBUFFERED", "1"}};
    return spec;
}

ProgressSink progress_to(const platform::AppHandle& app) {
    // app is captured by value, so the sink does not depend on the caller's reference.
    return [app](std::uint32_t percent, const std::string& message) { emit_local_3d_progress(app, percent, message); };
}

// The order matters: uv creates the environment, the environment takes the packages, and the
// runner needs both as well as the model code. Steps whose result is already on disk are skipped,
// so a repeated install picks up near where it stopped. The package step, the script and the
// weights step run each time, which brings an older install up to the current requirements and
// script.
core::Result<void> install_body(const platform::AppHandle& app) {
    auto local_dir = local_3d_dir(app);
    if (!local_dir) return std::unexpected(local_dir.error());
    const fs::path& local = *local_dir;
    if (auto made = make_folder(local); !made) return made;
    const Local3dSettings settings = Local3dSettings::from_environment();
    // Checked before any download, so an unsuitable machine does not fetch gigabytes for nothing.
    const HardwareVerdict verdict = check_local_3d_hardware(settings.memory_bytes);
    if (!verdict.supported) return std::unexpected(verdict.reason.value_or(""));

    if (!is_file(local / "uv" / "uv")) {
        if (auto done = install_uv(local, settings, app); !done) return done;
    }
    const fs::path python = local / "venv" / "bin" / "python";
    if (!is_file(python)) {
        emit_local_3d_progress(app, 8, "Installing Python");
        core::ProcessSpec command = uv_command(local);
        command.argv.insert(command.argv.end(), {"venv", "--python", "3.11", "--seed", (local / "venv").string()});
        if (auto done = run_checked(command, "Python install"); !done) return done;
    }
    emit_local_3d_progress(app, 15, "Installing packages (about 2 GB, a few minutes)");
    if (auto made = make_folder(local / "engine"); !made) return made;
    const fs::path requirements = local / "engine" / "requirements.txt";
    if (auto written = write_text(requirements, runner_requirements()); !written) return written;
    {
        core::ProcessSpec command = uv_command(local);
        command.argv.insert(command.argv.end(), {"pip", "install", "--python", python.string(), "-r", requirements.string()});
        if (auto done = run_checked(command, "Package install"); !done) return done;
    }
    if (!is_folder(local / "engine" / "model" / "hy3dgen")) {
        if (auto done = install_model_code(local, settings, app); !done) return done;
    }
    // Rewritten on each install, so the script on disk matches the one this program carries.
    if (auto written = write_text(local / "engine" / "engine.py", runner_script()); !written) return written;

    emit_local_3d_progress(app, 60, "Downloading the model (about 1.3 GB)");
    if (auto made = make_folder(local / "weights"); !made) return made;
    const RunOutcome outcome = run_with_progress(
        runner_command(local, {"--prefetch", "--weights", (local / "weights").string()}), 60, "Model download",
        progress_to(app));
    if (outcome.error) return std::unexpected(*outcome.error);
    // Written after everything else has succeeded. generate_body and cad_local_status look for
    // this marker, so a first install that breaks off earlier does not count as installed.
    if (auto written = write_text(local / "weights" / ".ready", "ok"); !written) return written;
    emit_local_3d_progress(app, 100, "Ready");
    return {};
}

// The picture's bytes: the part between the first and second comma of a data address (after the
// first when there is one comma, the whole text when there is none), as standard base64.
core::Result<std::vector<std::uint8_t>> picture_bytes(std::string_view uri) {
    std::string_view payload = uri;
    if (const std::size_t first = uri.find(','); first != std::string_view::npos) {
        payload = uri.substr(first + 1);
        // With "data:image/png;base64,AAAA" no second comma is found and substr takes the npos as
        // "to the end", giving "AAAA". With "x,AAAA,y" the cut falls before the second comma and
        // gives "AAAA" too.
        payload = payload.substr(0, payload.find(','));
    }
    auto decoded = core::base64_decode(payload);
    if (!decoded) return std::unexpected("Bad picture: " + decoded.error());
    return decoded;
}

core::Result<std::string> generate_body(const std::string& image_data_uri, const platform::AppHandle& app) {
    auto local_dir = local_3d_dir(app);
    if (!local_dir) return std::unexpected(local_dir.error());
    const fs::path& local = *local_dir;
    if (!is_file(local / "weights" / ".ready")) {
        return std::unexpected(std::string("Local photo-to-3D is not installed yet"));
    }
    const fs::path work = local / "work";
    // Clears the picture and mesh of the last run, so an old out.glb cannot pass for a new one.
    // The busy flag keeps another generation from using the folder meanwhile.
    remove_quietly(work);
    if (auto made = make_folder(work); !made) return std::unexpected(made.error());
    auto bytes = picture_bytes(image_data_uri);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = core::write_file_atomic(work / "in.png", std::span<const std::uint8_t>(*bytes)); !written) {
        return std::unexpected(written.error());
    }
    emit_local_3d_progress(app, 1, "Starting");
    // The first try runs with the script's own settings; the second, used only after a stall,
    // passes explicit chunk and resolution values.
    const std::vector<std::vector<std::string>> attempts = {{}, {"--chunks", "2000", "--resolution", "192"}};
    for (std::size_t attempt = 0; attempt < attempts.size(); ++attempt) {
        std::vector<std::string> arguments = {"--image", (work / "in.png").string(), "--out",
                                              (work / "out.glb").string(), "--weights",
                                              (local / "weights").string()};
        arguments.insert(arguments.end(), attempts[attempt].begin(), attempts[attempt].end());
        const RunOutcome outcome =
            run_with_progress(runner_command(local, std::move(arguments)), 1, "Photo to 3D", progress_to(app));
        if (!outcome.error) break;
        // Only a normal exit with the stall code leads to another try. A signal or any other exit
        // code ends the generation with the runner's message. Two stalls in a row, 75 and then 75
        // again, give the text in kStalledTwice.
        const bool stalled = outcome.exited_normally && outcome.exit_code == kStallExitCode;
        if (!stalled) return std::unexpected(*outcome.error);
        if (attempt + 1 == attempts.size()) return std::unexpected(std::string(kStalledTwice));
        emit_local_3d_progress(app, 5, "The graphics engine stalled; trying again with gentler settings");
        std::error_code ignored;
        // A stalled run may have left part of a mesh, which the is_file check after the loop would
        // accept.
        fs::remove(work / "out.glb", ignored);
    }
    if (!is_file(work / "out.glb")) return std::unexpected(std::string("The model produced no mesh"));
    const auto data = platform::data_folder(app);
    if (!data) return std::unexpected(std::string("No app data folder"));
    const fs::path generated = data->path / "3d" / "generated";
    if (auto made = make_folder(generated); !made) return std::unexpected(made.error());
    std::string id = core::uuid_v4();
    // Without its four dashes the id is 32 hex digits, and a name of its own keeps earlier meshes
    // from being overwritten.
    std::erase(id, '-');
    const fs::path copy = generated / (id + "-local.glb");
    std::error_code error;
    fs::copy_file(work / "out.glb", copy, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(error_text(error));
    return core::lossy_utf8(copy.string());
}

}  // namespace

// Read afresh on each call, so nothing is cached. An empty checksum turns the pin check off, and 0
// for the memory makes the hardware check measure the machine.
Local3dSettings Local3dSettings::from_environment() {
    Local3dSettings settings;
    settings.uv_archive_url = core::settings::text(
        "DOZEZAVIV_UV_ARCHIVE_URL",
        "https://github.com/astral-sh/uv/releases/latest/download/uv-x86_64-unknown-linux-gnu.tar.gz");
    settings.uv_archive_sha256 = core::settings::text("DOZEZAVIV_UV_ARCHIVE_SHA256", "");
    settings.model_code_archive_url = core::settings::text(
        "DOZEZAVIV_MODEL_CODE_ARCHIVE_URL",
        "https://github.com/Tencent/Hunyuan3D-2/archive/f8db63096c8282cb27354314d896feba5ba6ff8a.zip");
    settings.model_code_archive_sha256 = core::settings::text("DOZEZAVIV_MODEL_CODE_ARCHIVE_SHA256", "");
    settings.memory_bytes = core::settings::whole_number("DOZEZAVIV_LOCAL_3D_MEMORY_BYTES", 0);
    return settings;
}

HardwareVerdict check_local_3d_hardware(std::uint64_t memory_bytes) {
    const std::uint64_t bytes = memory_bytes != 0 ? memory_bytes : machine_memory();
    // Whole gigabytes, rounded down: 12884901888 >> 30 is 12, which is refused. A result of 0
    // means the size is unknown or under 1 GB and skips the memory rule, leaving the decision to
    // the graphics card.
    const std::uint64_t gigabytes = bytes >> 30;
    if (gigabytes >= 1 && gigabytes < kMinimumGigabytes) {
        return {false, "Needs " + std::to_string(kMinimumGigabytes) + " GB of memory; this computer has " +
                           std::to_string(gigabytes) + " GB"};
    }
    core::ProcessSpec probe;
    probe.argv = {"nvidia-smi", "-L"};
    const auto ran = core::run_process(probe, std::chrono::seconds(30));
    // The probe counts only if it started, ended in time and exited with 0. A missing nvidia-smi
    // therefore gives the same verdict as a machine without the card.
    if (ran && !ran->timed_out && ran->term_signal == 0 && ran->exit_code == 0) return {true, std::nullopt};
    return {false, "Needs an Apple Silicon Mac or an NVIDIA graphics card"};
}

core::Result<fs::path> local_3d_dir(const platform::AppHandle& app) {
    const auto data = platform::data_folder(app);
    if (!data) return std::unexpected(std::string("No app data folder"));
    return data->path / "3d" / "local";
}

void emit_local_3d_progress(const platform::AppHandle& app, std::uint32_t percent, const std::string& message) {
    try {
        app.shell().emit("cad-local-progress", core::Json{{"message", message}, {"percent", percent}});
    } catch (const std::exception&) {
        // Progress is best effort.
    }
}

core::Result<void> download_to_file(const std::string& url, const fs::path& destination) {
    net::Request request;
    request.url = url;
    request.follow_redirects = true;
    // Covers the whole transfer and not just the connection, so a download that takes longer than
    // ten minutes fails.
    request.timeouts.total = std::chrono::seconds(600);
    net::DownloadOptions options;
    options.destination = destination;
    const auto done = net::download(request, options);
    if (done) return {};
    // Trouble with the local file, such as a full disk, is told apart from trouble with the
    // network, since the user has to act differently.
    if (done.error().kind == net::FailureKind::file) return std::unexpected("Write failed: " + done.error().cause);
    return std::unexpected("Download failed: " + done.error().cause);
}

core::Result<void> run_checked(const core::ProcessSpec& command, const std::string& label) {
    core::ProcessSpec spec = command;
    // Set on a copy because the caller's spec is const; with empty input the command has nothing
    // to wait for.
    spec.stdin_data = std::string();
    const auto ran = core::run_process(spec, std::nullopt);
    if (!ran) return std::unexpected(label + " could not start: " + ran.error());
    if (ran->exit_code == 0 && ran->term_signal == 0) return {};
    std::deque<std::string_view> lines;
    // The views in lines point into this string, so it has to outlive them.
    const std::string err = core::lossy_utf8(ran->err);
    std::string_view rest = err;
    // Otherwise the final newline would count as an empty last line and take one of the twelve
    // places.
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    std::size_t begin = 0;
    while (begin <= rest.size()) {
        std::size_t end = rest.find('\n', begin);
        if (end == std::string_view::npos) end = rest.size();
        lines.push_back(rest.substr(begin, end - begin));
        if (lines.size() > kCheckedTailLines) lines.pop_front();
        begin = end + 1;
    }
    std::string tail;
    for (const auto line : lines) {
        if (!tail.empty()) tail += '\n';
        tail += line;
    }
    return std::unexpected(label + " failed:\n" + tail);
}

// Gives the program and its surroundings only; callers append the subcommand. Python and the cache
// are directed into the local folder, so what uv downloads stays with the install.
core::ProcessSpec uv_command(const fs::path& local_dir) {
    core::ProcessSpec spec;
    spec.argv = {(local_dir / "uv" / "uv").string()};
    spec.env_set = {{"UV_PYTHON_INSTALL_DIR", (local_dir / "python").string()},
                    {"UV_CACHE_DIR", (local_dir / "cache").string()},
                    {"UV_NO_PROGRESS", "1"}};
    return spec;
}

core::Result<core::Json> cad_local_status(platform::AppHandle app) {
    auto local_dir = local_3d_dir(app);
    if (!local_dir) return std::unexpected(local_dir.error());
    const fs::path& local = *local_dir;
    // Runs the nvidia-smi probe on each call, so the answer can take up to its 30-second limit.
    const HardwareVerdict verdict = check_local_3d_hardware(Local3dSettings::from_environment().memory_bytes);
    // The marker alone is not enough: the environment and the script may have been removed since,
    // and generation needs all three.
    const bool installed = is_file(local / "weights" / ".ready") && is_file(local / "venv" / "bin" / "python") &&
                           is_file(local / "engine" / "engine.py");
    core::Json answer = core::Json::object();
    answer["installed"] = installed;
    answer["supported"] = verdict.supported;
    answer["reason"] = verdict.reason ? core::Json(*verdict.reason) : core::Json(nullptr);
    answer["download_mb"] = kDownloadMegabytes;
    answer["busy"] = busy_flag.load();
    return answer;
}

core::Result<void> cad_local_install(platform::AppHandle app) {
    // Capturing by reference is fine because the guard runs the body before this function returns.
    return under_busy_guard("Install task failed: ", [&] { return install_body(app); });
}

core::Result<std::string> cad_local_generate(std::string imageDataUri, platform::AppHandle app) {
    return under_busy_guard("3D task failed: ", [&] { return generate_body(imageDataUri, app); });
}

// Takes no busy guard, since it has to get through while a run holds the flag. It does not lower
// the flag either; that happens when the running body returns.
void cad_local_cancel() { cancel_runner(); }

}  // namespace handlers::cad_local
