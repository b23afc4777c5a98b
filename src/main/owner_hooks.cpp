#include "main/owner_hooks.h"

namespace app {

OwnerHooks& owner_hooks() {
    static OwnerHooks hooks;
    return hooks;
}

}  // namespace app
