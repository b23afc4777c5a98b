// The typed registry of managed states declared in state_registry.h.
#include "platform/state_registry.h"

#include <mutex>

namespace platform {

bool StateRegistry::insert(std::type_index type, std::shared_ptr<void> state) {
    const std::unique_lock lock(mutex_);
    for (const auto& [known, instance] : states_) {
        if (known == type) return false;
    }
    states_.emplace_back(type, std::move(state));
    return true;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    const std::shared_lock lock(mutex_);
    for (const auto& [known, instance] : states_) {
        if (known == type) return instance;
    }
    return nullptr;
}

std::size_t StateRegistry::size() const {
    const std::shared_lock lock(mutex_);
    return states_.size();
}

}  // namespace platform
