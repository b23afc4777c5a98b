// Fake PDF page renderers for a test PATH: `pdftoppm` and `convert` as shell scripts that record
// their arguments ("<name>.args", one call a line, in the folder) and write the picture `page_png`
// where the real tool writes page i ("<out>-<i>.png" for pdftoppm, the last argument for convert),
// or exit 1 without writing when `fail` is set.
#pragma once

#include <filesystem>

namespace testkit {

void write_fake_pdftoppm(const std::filesystem::path& folder, const std::filesystem::path& page_png, bool fail = false);
void write_fake_convert(const std::filesystem::path& folder, const std::filesystem::path& page_png, bool fail = false);

}  // namespace testkit
