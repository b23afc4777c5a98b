// Reading the import settings from the environment.
#include "handlers/import/import_settings.h"

#include "core/settings.h"

namespace handlers::import {

ImportSettings ImportSettings::from_environment() {
    ImportSettings out;
    out.max_bytes = core::settings::whole_number(kImportMaxBytesVariable, out.max_bytes, 1);
    return out;
}

}  // namespace handlers::import
