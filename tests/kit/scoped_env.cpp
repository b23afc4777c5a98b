/*
 * Saves the variable's old value before changing it, and on destruction writes that back, or
 * unsets the variable if it had none.
 */
#include "kit/scoped_env.h"

#include <cstdlib>

namespace testkit {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied, because setenv may invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace testkit
