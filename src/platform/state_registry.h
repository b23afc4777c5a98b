// The registry of managed states: one shared instance per type, registered once at start-up and
// looked up by type for the rest of the run. The registry guards itself; each state guards its
// own mutable parts. States a feature makes only when it is first used (a server, an index) are
// made through get_or_emplace, which makes exactly one.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform {

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    // Registers the one instance of T. False (and nothing changes) when T is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return insert(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
    }

    // Registers `state` as the instance of T, in place of any registered before (start-up's own
    // hooks over the defaults a headless app begins with).
    template <class T>
    void replace(std::shared_ptr<T> state) {
        assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
    }

    template <class T, class... Args>
    bool emplace(Args&&... args) {
        return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // The one instance of T, made from `args` and registered on first use. Callers at the same
    // moment all get the same instance and only one is ever made: T is made under the registry's
    // lock, so its constructor must not use the registry.
    template <class T, class... Args>
    std::shared_ptr<T> get_or_emplace(Args&&... args) {
        if (std::shared_ptr<void> found = find(std::type_index(typeid(T)))) return std::static_pointer_cast<T>(found);
        return std::static_pointer_cast<T>(find_or_insert(std::type_index(typeid(T)), [&]() -> std::shared_ptr<void> {
            return std::make_shared<T>(std::forward<Args>(args)...);
        }));
    }

    // The instance of T, or null when T was never registered.
    template <class T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
    }

    std::size_t size() const;

private:
    bool insert(std::type_index type, std::shared_ptr<void> state);
    void assign(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> find(std::type_index type) const;
    // The instance of `type`, or the one `make` makes (under the lock), registered.
    std::shared_ptr<void> find_or_insert(std::type_index type, const std::function<std::shared_ptr<void>()>& make);

    mutable std::shared_mutex mutex_;
    // In registration order; a handful of entries, so a linear search is the fastest lookup.
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

}  // namespace platform
