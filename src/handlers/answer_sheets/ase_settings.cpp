/*
 * Hands each member's built-in default to its settings lookup, together with the bounds: 1 ms to
 * 3'600'000 ms (one hour) for the timeout, at least 1 for the part size.
 */
#include "handlers/answer_sheets/ase_settings.h"

#include "core/settings.h"

namespace handlers::answer_sheets {

AseSettings AseSettings::from_environment() {
    namespace settings = core::settings;
    AseSettings out;
    out.raster_timeout = settings::duration(kRasterTimeoutVariable, out.raster_timeout, std::chrono::milliseconds(1),
                                            std::chrono::milliseconds(3'600'000));
    out.document_part_max_bytes = settings::whole_number(kDocumentPartMaxBytesVariable, out.document_part_max_bytes, 1);
    return out;
}

}  // namespace handlers::answer_sheets
