// The fixed secrets the machine-bound keys and the large-file cipher are built from: three salts
// and the large-file key. Each is a setting (an environment variable, also read from `.env`) whose
// default is a fixed text that every installation shares; changing one makes every file written
// under the old value unreadable, so the defaults never change. The values are never logged.
#pragma once

#include <string>
#include <string_view>

namespace secure_store {

inline constexpr std::string_view kDeviceIdSaltVariable = "DOZEZAVIV_DEVICE_ID_SALT";
inline constexpr std::string_view kSessionKeySaltVariable = "DOZEZAVIV_SESSION_KEY_SALT";
inline constexpr std::string_view kStorageKeySaltVariable = "DOZEZAVIV_STORAGE_KEY_SALT";
inline constexpr std::string_view kLargeFileKeyVariable = "DOZEZAVIV_LARGE_FILE_KEY";

// The defaults: ASCII texts of 25, 27 and 30 characters, and 64 hexadecimal digits.
inline constexpr std::string_view kDefaultDeviceIdSalt = "duzive-device-id-salt-v01";
inline constexpr std::string_view kDefaultSessionKeySalt = "duzive-session-key-salt-v01";
inline constexpr std::string_view kDefaultStorageKeySalt = "duzive-json-storage-key-salt01";
inline constexpr std::string_view kDefaultLargeFileKey =
    "c788b5c6aa41a748fb1ae72c1f147cb2e9cdf66a145be5bc16a305ea3cce02b8";

static_assert(kDefaultDeviceIdSalt.size() == 25);
static_assert(kDefaultSessionKeySalt.size() == 27);
static_assert(kDefaultStorageKeySalt.size() == 30);
static_assert(kDefaultLargeFileKey.size() == 64);

// Each reads its variable afresh; unset or empty gives the default.
std::string device_id_salt();
std::string session_key_salt();
std::string storage_key_salt();
std::string large_file_key_setting();

}  // namespace secure_store
