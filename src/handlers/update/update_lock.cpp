#include "handlers/update/update_lock.h"

namespace handlers::update {

std::mutex& update_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace handlers::update
