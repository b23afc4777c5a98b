// The owner hooks this build fills in: the members whose owners exist today. Start-up hands the
// result to setup; members whose owners are not built stay empty (their steps log "skipped").
#pragma once

#include "main/owner_hooks.h"

namespace app {

// Today: index_bundle_folder (the asset folder index of an unpacked bundle).
OwnerHooks product_owner_hooks();

}  // namespace app
