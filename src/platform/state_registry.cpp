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

void StateRegistry::assign(std::type_index type, std::shared_ptr<void> state) {
    const std::unique_lock lock(mutex_);
    for (auto& [known, instance] : states_) {
        if (known == type) {
            instance = std::move(state);
            return;
        }
    }
    states_.emplace_back(type, std::move(state));
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    const std::shared_lock lock(mutex_);
    for (const auto& [known, instance] : states_) {
        if (known == type) return instance;
    }
    return nullptr;
}

std::shared_ptr<void> StateRegistry::find_or_insert(std::type_index type,
                                                   const std::function<std::shared_ptr<void>()>& make) {
    const std::unique_lock lock(mutex_);
    for (const auto& [known, instance] : states_) {
        if (known == type) return instance;
    }
    std::shared_ptr<void> made = make();
    states_.emplace_back(type, made);
    return made;
}

std::size_t StateRegistry::size() const {
    const std::shared_lock lock(mutex_);
    return states_.size();
}

}  // namespace platform
