// The shutdown hooks of every runtime of the process, by the runtime's address.
#include "core/shutdown_hooks.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace core {

namespace {

struct Hooks {
    std::vector<std::function<void()>> pending;
    bool ran = false;
};

// Both are left for the exit: a runtime made static may end after every static of this file.
std::mutex& hooks_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::map<const Runtime*, Hooks>& hooks_by_runtime() {
    static auto* table = new std::map<const Runtime*, Hooks>();
    return *table;
}

}  // namespace

void on_shutdown(Runtime& runtime, std::function<void()> hook) {
    {
        const std::lock_guard lock(hooks_mutex());
        Hooks& hooks = hooks_by_runtime()[&runtime];
        if (!hooks.ran) {
            hooks.pending.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

void run_shutdown_hooks(const Runtime& runtime) {
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(hooks_mutex());
        Hooks& hooks = hooks_by_runtime()[&runtime];
        hooks.ran = true;
        due.swap(hooks.pending);
    }
    for (auto& hook : due) hook();
}

void forget_shutdown_hooks(const Runtime& runtime) {
    const std::lock_guard lock(hooks_mutex());
    hooks_by_runtime().erase(&runtime);
}

}  // namespace core
