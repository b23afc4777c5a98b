// The project container (.vrq): a ZIP archive of a project folder in which every file entry holds
// a sealed file. A sealed file is "VRQ2", a fresh 12-byte nonce, then the file encrypted with
// AES-256-GCM under the container key (ciphertext, then the 16-byte tag): always n + 32 bytes.
// Older containers hold the legacy form (no magic, no nonce: the ciphertext and tag under a
// nonce of 12 zero bytes); it is read, never written.
//
// The container key is the SHA-256 of the container passphrase, a setting whose default every
// installation shares so that a container written on one machine opens on any other. The value
// is never logged.
//
// Sealing and unsealing stream through a small buffer, so a file of any size needs little memory.
// Unsealed bytes reach the target only after the tag has been checked.
//
// Archive layout (written by ContainerWriter): every folder has a directory entry ("name/",
// stored, no data), every file an entry named by its path relative to the project folder with
// "/" separators, its data the sealed file compressed with Deflate; entry times are the time of
// writing; no ZIP64, no archive comment, no ZIP-level encryption.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace handlers::container {

inline constexpr std::string_view kContainerPassphraseVariable = "DOZEZAVIV_VRQ_PASSPHRASE";
inline constexpr std::string_view kDefaultContainerPassphrase = "c7d1a4f0-93b2-4e6a-8f15-2a9b3c4d6e70";
inline constexpr std::string_view kSealedMagic = "VRQ2";
inline constexpr std::size_t kSealedNonceBytes = 12;
inline constexpr std::size_t kSealedHeaderBytes = 16;    // magic and nonce
inline constexpr std::size_t kSealedOverheadBytes = 32;  // header and tag

struct ContainerSettings {
    std::string passphrase{kDefaultContainerPassphrase};  // a secret: never logged

    // The setting of this moment (see core/settings.h); unset or empty gives the default.
    static ContainerSettings from_environment();
};

// The passphrase of ContainerSettings::from_environment().
std::string container_passphrase();

// SHA-256 of the passphrase's bytes: no salt, no iterations.
core::Sha256Digest container_key();

// Seals `source` into `target` (created or truncated) under a fresh nonce. Errors:
// "Failed to read file: <reason>", "Failed to encrypt: <reason>", "Failed to write encrypted
// file: <reason>" (also when the target is the source itself). On failure the target is removed;
// the source is never changed.
core::Result<void> seal_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Opens a sealed file (either layout) into `target`. The layout: data of at least 17 bytes that
// begins with "VRQ2" is the current form, anything else the legacy form; there is no second
// attempt with the other one. Errors: "Failed to read encrypted file: <reason>", "Failed to
// decrypt (VRQ2): <reason>", "Failed to decrypt (legacy): <reason>", "Failed to write decrypted
// file: <reason>". The plain bytes go to a temp file beside the target that is renamed over it
// only once the tag checks out: on any failure the target is as it was.
core::Result<void> unseal_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Reads the next piece of a sealed file into `buffer`: the count (0 at the end), or the cause.
using ByteSource = std::function<core::Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// The same for sealed bytes that arrive in pieces (an archive entry as it is unpacked), so that no
// sealed copy is ever written: only the opened bytes, in the temp file beside `target` until the
// tag checks out. A failure of `read` is "Failed to read encrypted file: <its text>".
core::Result<void> unseal_stream(const ByteSource& read, const std::filesystem::path& target);

// Whether a sealed entry of this many bytes, once deflated, still fits an archive without ZIP64
// sizes (the archive writer would otherwise switch to ZIP64).
bool fits_without_zip64(std::uint64_t sealed_bytes);

// An archive being written to `output`. Nothing appears at `output` until finish() succeeds: the
// archive is written to a temp file beside it and renamed into place, so a failed export leaves
// any earlier file there unchanged and no partial one.
class ContainerWriter {
public:
    // "Failed to create zip file: <reason>" when the output cannot be created. Entries carry the
    // time of writing, or `entry_time` when given (tests that pin the archive's bytes).
    static core::Result<ContainerWriter> create(const std::filesystem::path& output,
                                                std::optional<std::time_t> entry_time = std::nullopt);

    ContainerWriter(ContainerWriter&&) noexcept;
    ContainerWriter& operator=(ContainerWriter&&) noexcept;
    ~ContainerWriter();  // discards an unfinished archive and its temp files

    // Adds everything under `folder` (as the file system lists it, depth first), each item named
    // by its path relative to `base`: a directory entry per folder, a sealed file entry per
    // regular file (links followed), anything else skipped. Each file is sealed to
    // `<temporary>/<name>.enc` first. The first failure stops the walk and is answered: a seal
    // failure with the seal's text, a name that is not UTF-8 with "Invalid file name encoding:
    // <name>", an entry too large for an archive without ZIP64 with "File too large for the
    // container: <name>", otherwise the archive's or file system's text.
    core::Result<void> zip_sealed_tree(const std::filesystem::path& base, const std::filesystem::path& folder,
                                       const std::filesystem::path& temporary);

    // Writes the archive and moves it into place; the temp ".enc" files are removed either way.
    // Errors are the archive writer's text.
    core::Result<void> finish();

private:
    struct State;
    explicit ContainerWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace handlers::container
