// The codecs module's loader (see codec_loader.h).
#include "handlers/codecs/codec_loader.h"

#include <dlfcn.h>

#include <string>

namespace handlers::codecs {

namespace {

core::Result<const CodecTable*> unavailable(const std::string& why) {
    return core::fail("Image and PDF support is unavailable: " + why);
}

}  // namespace

std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(exe.parent_path() / ::codecs::kCodecModuleFile);
        candidates.push_back(exe.parent_path().parent_path() / "lib" / "dozezaviv" / ::codecs::kCodecModuleFile);
    }
#ifdef DOZEZAVIV_CODEC_MODULE_BUILD_PATH
    candidates.emplace_back(DOZEZAVIV_CODEC_MODULE_BUILD_PATH);
#endif
    return candidates;
}

core::Result<const CodecTable*> load_codec_module(const std::vector<std::filesystem::path>& candidates) {
    std::string failure;
    for (const std::filesystem::path& path : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // Local: the module's libraries stay its own. Never closed: its table lives as long as the process.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            if (failure.empty()) failure = why != nullptr ? why : ("cannot load " + path.string());
            continue;
        }
        auto entry = reinterpret_cast<dozezaviv_codec_table_fn>(::dlsym(module, ::codecs::kCodecEntryPoint));
        const CodecTable* table = entry != nullptr ? entry() : nullptr;
        if (table == nullptr || table->version != ::codecs::kCodecTableVersion) {
            if (failure.empty()) failure = path.string() + " is not a codecs module of this build";
            continue;
        }
        return table;
    }
    if (!failure.empty()) return unavailable(failure);
    return unavailable(std::string(::codecs::kCodecModuleFile) + " was not found beside the executable");
}

core::Result<const CodecTable*> codec_table() {
    static const core::Result<const CodecTable*> loaded = load_codec_module(module_candidates());
    return loaded;
}

}  // namespace handlers::codecs
