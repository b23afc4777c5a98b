// The owner hooks this build fills in: the members whose owners exist today. Start-up hands the
// result to setup; members whose owners are not built stay empty (their steps log "skipped").
#pragma once

#include <chrono>

#include "main/owner_hooks.h"

namespace app {

// Today: index_bundle_folder (the asset folder index of an unpacked bundle), the screen sizing,
// and start_background_sync (the local exam store's sync loop).
OwnerHooks product_owner_hooks();

// How long after setup the background sync is started (its owner's setting).
std::chrono::milliseconds product_background_sync_delay();

}  // namespace app
