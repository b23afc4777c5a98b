// Device id record, host part rules (ICU) and key derivation.
#include "secure_store/device_identity.h"

#include <chrono>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include "core/base64.h"
#include "core/host_name.h"
#include "core/json.h"
#include "core/machine_identity.h"
#include "core/text.h"
#include "secure_store/key_settings.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace secure_store {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHostPartChars = 8;
constexpr std::size_t kMachinePartChars = 12;

// Rust's and Unicode's "alphanumeric": the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first `count` code points of UTF-8 `text` (the whole text when it is shorter).
std::string first_code_points(std::string_view text, std::size_t count) {
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    for (std::size_t taken = 0; taken < count && offset < length; ++taken) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
    }
    return std::string(text.substr(0, static_cast<std::size_t>(offset)));
}

Key digest_of(std::initializer_list<std::string_view> parts) {
    std::string input;
    for (const std::string_view part : parts) input.append(part);
    return core::sha256(input);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return std::string(text.substr(first, last - first + 1));
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string device_id_host_part(std::string_view host_name) {
    icu::UnicodeString selected;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(host_name.size());
    std::size_t taken = 0;
    while (offset < length && taken < kHostPartChars) {
        UChar32 c = 0;
        U8_NEXT(host_name.data(), offset, length, c);
        if (c < 0 || !is_alphanumeric(c)) continue;
        selected.append(c);
        ++taken;
    }
    selected.toLower(icu::Locale::getRoot());
    std::string out;
    selected.toUTF8String(out);
    return out;
}

std::string make_device_id(std::string_view host_name, std::string_view machine_identity) {
    return "duzive-" + device_id_host_part(host_name) + "-" + first_code_points(machine_identity, kMachinePartChars);
}

std::string new_device_id() {
    const std::string host = core::host_name().value_or(std::string(kFallbackHostName));
    return make_device_id(host, core::machine_identity());
}

Key derive_device_id_key() {
    const std::string host = core::host_name().value_or(std::string(kFallbackHostName));
    return digest_of({core::machine_identity(), host, device_id_salt()});
}

Key derive_session_key(std::string_view device_id) {
    const std::optional<std::string> host = core::host_name();
    return digest_of({device_id, session_key_salt(), host.value_or("")});
}

Key derive_storage_key(std::string_view device_id) {
    return digest_of({core::machine_identity(), device_id, storage_key_salt()});
}

core::Result<std::string> seal_device_id_record(std::string_view device_id, const Key& key,
                                                std::span<const std::uint8_t> nonce, std::int64_t created_at) {
    core::Result<core::Bytes> sealed = core::aes256gcm_seal(key, nonce, core::as_bytes(device_id));
    if (!sealed) return core::fail("Failed to encrypt device ID: " + sealed.error());
    core::Json record = core::Json::object();
    record["encrypted_data"] = core::base64_encode(*sealed);
    record["nonce"] = core::base64_encode(nonce);
    record["created_at"] = created_at;
    return record.dump();
}

core::Result<std::string> open_device_id_record(std::string_view record_text, const Key& key) {
    core::Result<core::Json> record = core::parse_json(record_text);
    if (!record) return core::fail("Failed to parse encrypted device ID: " + record.error());
    if (!record->is_object()) return core::fail("Invalid encrypted data format");
    const auto data = record->find("encrypted_data");
    if (data == record->end() || !data->is_string()) return core::fail("Invalid encrypted data format");
    const auto nonce_text = record->find("nonce");
    if (nonce_text == record->end() || !nonce_text->is_string()) return core::fail("Invalid nonce format");

    core::Result<std::vector<std::uint8_t>> nonce = core::base64_decode(nonce_text->get<std::string>());
    if (!nonce) return core::fail("Failed to decode nonce: " + nonce.error());
    if (nonce->size() != core::kAesGcmNonceBytes) {
        return core::fail("Failed to decode nonce: expected 12 bytes, got " + std::to_string(nonce->size()));
    }
    core::Result<std::vector<std::uint8_t>> sealed = core::base64_decode(data->get<std::string>());
    if (!sealed) return core::fail("Failed to decode encrypted data: " + sealed.error());
    core::Result<core::Bytes> plain = core::aes256gcm_open(key, *nonce, *sealed);
    if (!plain) return core::fail("Failed to decrypt device ID: " + plain.error());
    std::string text(plain->begin(), plain->end());
    if (!core::is_valid_utf8(text)) return core::fail("Failed to convert decrypted data to string: invalid utf-8");
    return text;
}

core::Result<void> save_encrypted_device_id(const fs::path& data_dir, std::string_view device_id) {
    const Key key = derive_device_id_key();
    const core::Bytes nonce = core::random_bytes(core::kAesGcmNonceBytes);
    core::Result<std::string> record = seal_device_id_record(device_id, key, nonce, unix_now());
    if (!record) return core::fail(record.error());
    const fs::path path = data_dir / kDeviceIdFile;
    std::lock_guard lock(core::lock_for_path(path));
    if (auto written = core::write_private_file(path, *record); !written) {
        return core::fail("Failed to save encrypted device ID: " + written.error());
    }
    return {};
}

std::string get_or_create_device_id(const fs::path& data_dir) {
    const fs::path record_path = data_dir / kDeviceIdFile;
    const fs::path legacy_path = data_dir / kLegacyDeviceIdFile;

    if (core::path_present(record_path)) {
        core::Result<std::string> loaded = [&]() -> core::Result<std::string> {
            core::Result<std::string> text = core::read_whole_file(record_path);
            if (!text) return core::fail("Failed to read encrypted device ID: " + text.error());
            return open_device_id_record(*text, derive_device_id_key());
        }();
        if (loaded && !loaded->empty()) return *loaded;
        if (!loaded) core::print_error_line("Failed to decrypt device ID: " + loaded.error());
    }

    if (core::Result<std::string> legacy = core::read_whole_file(legacy_path)) {
        const std::string id = trimmed(*legacy);
        if (!id.empty()) {
            if (auto saved = save_encrypted_device_id(data_dir, id); saved) {
                std::error_code ignored;
                fs::remove(legacy_path, ignored);
                return id;
            } else {
                core::print_error_line("Failed to encrypt existing device ID: " + saved.error());
            }
        }
    }

    std::string id = new_device_id();
    if (auto saved = save_encrypted_device_id(data_dir, id); !saved) {
        core::print_error_line("Failed to encrypt device ID: " + saved.error());
    }
    return id;
}

}  // namespace secure_store
