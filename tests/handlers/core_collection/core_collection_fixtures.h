// Archive fixtures of the core collection tests: tar archives written by python3's tarfile (which
// writes entries no careful packer would: absolute names, "..", links, devices), compressed by
// the zstd program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace core_collection_test {

// One entry: type "file" (data), "dir", "symlink" / "hardlink" (link), "fifo" or "chr".
inline nlohmann::json entry(const std::string& name, const std::string& type = "file", const std::string& data = "x",
                            const std::string& link = "") {
    return {{"name", name}, {"type", type}, {"data", data}, {"link", link}};
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bytes of a tar archive holding `entries` in order, zstd-compressed unless `compress` is false.
inline std::string make_archive(const std::filesystem::path& work, const std::vector<nlohmann::json>& entries,
                                bool compress = true) {
    std::filesystem::create_directories(work);
    const auto spec = work / "entries.json";
    const auto script = work / "make_tar.py";
    const auto tar = work / "archive.tar";
    std::ofstream(spec) << nlohmann::json(entries).dump();
    std::ofstream(script) << R"PY(
import io, json, sys, tarfile
types = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}
with open(sys.argv[1]) as f:
    entries = json.load(f)
with tarfile.open(sys.argv[2], "w", format=tarfile.GNU_FORMAT) as tar:
    for e in entries:
        info = tarfile.TarInfo(e["name"])
        info.type = types[e["type"]]
        info.mode = 0o755 if e["type"] == "dir" else 0o644
        info.linkname = e["link"]
        data = e["data"].encode() if e["type"] == "file" else b""
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
)PY";
    std::string command = "python3 '" + script.string() + "' '" + spec.string() + "' '" + tar.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    if (!compress) return read_all(tar);
    command = "zstd -q -f '" + tar.string() + "' -o '" + tar.string() + ".zst'";
    if (std::system(command.c_str()) != 0) return {};
    return read_all(tar.string() + ".zst");
}

}  // namespace core_collection_test
