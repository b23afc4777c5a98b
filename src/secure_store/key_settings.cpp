// Reads the salt and key settings from the environment, falling back to the built-in defaults.
#include "secure_store/key_settings.h"

#include <cstdlib>

namespace secure_store {
namespace {

std::string setting(std::string_view variable, std::string_view fallback) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::string(fallback);
    return value;
}

}  // namespace

std::string device_id_salt() { return setting(kDeviceIdSaltVariable, kDefaultDeviceIdSalt); }
std::string session_key_salt() { return setting(kSessionKeySaltVariable, kDefaultSessionKeySalt); }
std::string storage_key_salt() { return setting(kStorageKeySaltVariable, kDefaultStorageKeySalt); }
std::string large_file_key_setting() { return setting(kLargeFileKeyVariable, kDefaultLargeFileKey); }

}  // namespace secure_store
