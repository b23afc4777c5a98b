// How the store's write sequences seal a secret before it reaches a row and open it again when a
// row is read: the OpenRouter key of an account and the routing service key are kept sealed at rest.
// The store does not know the cipher; the provider-key cipher of secure_store supplies the real
// codec, and tests may supply their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace db {

struct SecretCodec {
    // The stored form of a clear secret. Its failure text names no part of the secret.
    std::function<core::Result<std::string>(std::string_view clear)> seal;
    // The clear secret of a stored value; a value an earlier version stored in clear comes back
    // unchanged.
    std::function<core::Result<std::string>(std::string_view stored)> open;
    // Whether a stored value is already in the sealed form (a clear one is sealed at its next save).
    std::function<bool(std::string_view stored)> is_sealed;
};

}  // namespace db
