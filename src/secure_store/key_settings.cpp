// Reads the salt and key settings from the environment, falling back to the built-in defaults.
#include "secure_store/key_settings.h"

#include "core/settings.h"

namespace secure_store {
namespace {

std::string setting(std::string_view variable, std::string_view fallback) { return core::settings::text(variable, fallback); }

}  // namespace

std::string device_id_salt() { return setting(kDeviceIdSaltVariable, kDefaultDeviceIdSalt); }
std::string session_key_salt() { return setting(kSessionKeySaltVariable, kDefaultSessionKeySalt); }
std::string storage_key_salt() { return setting(kStorageKeySaltVariable, kDefaultStorageKeySalt); }
std::string large_file_key_setting() { return setting(kLargeFileKeyVariable, kDefaultLargeFileKey); }

}  // namespace secure_store
