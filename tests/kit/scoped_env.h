// An environment variable set (or unset) for a scope, restored to what it was when the scope ends.
#pragma once

#include <optional>
#include <string>

namespace testkit {

class ScopedEnv {
public:
    // `value` nothing: the variable is unset for the scope.
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace testkit
