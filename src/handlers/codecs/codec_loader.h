// Loads the codecs module (codecs/codec_table.h) on first use: picture and PDF work pull in libvips,
// qpdf and poppler only when the user first needs them, not on every start.
#pragma once

#include <filesystem>
#include <vector>

#include "codecs/codec_table.h"
#include "core/result.h"

namespace handlers::codecs {

using ::codecs::CodecTable;
using ::codecs::PictureSize;

// The module's table, loaded once for the process from the first of module_candidates() that
// loads. Fails with "Image and PDF support is unavailable: <why>" (and fails the same way on every
// later call). Thread-safe.
core::Result<const CodecTable*> codec_table();

// Where the module is looked for, in order: beside the executable, in ../lib/dozezaviv beside it
// (an installed layout), and the build tree's module (tests and tools run from the build tree).
std::vector<std::filesystem::path> module_candidates();

// Loads the module from the first candidate that exists and loads; for codec_table and its tests.
core::Result<const CodecTable*> load_codec_module(const std::vector<std::filesystem::path>& candidates);

}  // namespace handlers::codecs
