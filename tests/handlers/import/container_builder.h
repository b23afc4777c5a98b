// Containers made for the import tests by an independent writer: a Python script (the standard
// zipfile module and python3-cryptography's AES-GCM) run as a child. It reads a JSON description
// and writes the archive, including the hostile forms no exporter makes:
//   {"name": "assets/a.png", "text": "..."} or {"hex": "..."}   a sealed file ("VRQ2", nonce, AES-GCM)
//   {"name": "assets/", "dir": true}                              a directory entry
//   "legacy": true       sealed in the legacy form (zero nonce, no magic)
//   "plain": true        the bytes put in unsealed
//   "tamper": true       the last byte of the tag flipped
//   "symlink": "target"  a Unix symbolic link entry pointing at the target
//   "declare": n         the entry's uncompressed size patched to n in both headers
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/process.h"
#include "kit/temp_dir.h"

namespace import_test {

inline constexpr const char* kContainerBuilder = R"PY(
import hashlib, json, os, struct, sys, zipfile
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY = hashlib.sha256(b"c7d1a4f0-93b2-4e6a-8f15-2a9b3c4d6e70").digest()

def payload(entry):
    if "hex" in entry:
        plain = bytes.fromhex(entry["hex"])
    else:
        plain = entry.get("text", "").encode("utf-8")
    if entry.get("plain"):
        return plain
    if entry.get("legacy"):
        data = AESGCM(KEY).encrypt(bytes(12), plain, None)
    else:
        nonce = os.urandom(12)
        data = b"VRQ2" + nonce + AESGCM(KEY).encrypt(nonce, plain, None)
    if entry.get("tamper"):
        data = data[:-1] + bytes([data[-1] ^ 1])
    return data

def patch_sizes(path, name, size):
    raw = bytearray(open(path, "rb").read())
    encoded = name.encode("utf-8")
    i = raw.find(b"PK\x03\x04")
    while i >= 0:
        length = struct.unpack_from("<H", raw, i + 26)[0]
        if bytes(raw[i + 30:i + 30 + length]) == encoded:
            struct.pack_into("<I", raw, i + 22, size)
        i = raw.find(b"PK\x03\x04", i + 4)
    i = raw.find(b"PK\x01\x02")
    while i >= 0:
        length = struct.unpack_from("<H", raw, i + 28)[0]
        if bytes(raw[i + 46:i + 46 + length]) == encoded:
            struct.pack_into("<I", raw, i + 24, size)
        i = raw.find(b"PK\x01\x02", i + 4)
    open(path, "wb").write(bytes(raw))

spec = json.load(open(sys.argv[1]))
out = sys.argv[2]
patches = []
with zipfile.ZipFile(out, "w") as z:
    for entry in spec["entries"]:
        info = zipfile.ZipInfo(entry["name"], date_time=(2026, 1, 1, 0, 0, 0))
        info.create_system = 3
        if entry.get("dir"):
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        elif "symlink" in entry:
            info.external_attr = 0o120777 << 16
            z.writestr(info, entry["symlink"].encode("utf-8"))
        else:
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, payload(entry))
        if "declare" in entry:
            patches.append((entry["name"], entry["declare"]))
for name, size in patches:
    patch_sizes(out, name, size)
)PY";

// Writes the container described by `entries` (an array as above) to `target`.
inline void build_container(const core::Json& entries, const std::filesystem::path& target) {
    testkit::TempDir dir;
    testkit::write_file(dir / "builder.py", kContainerBuilder);
    testkit::write_file(dir / "spec.json", core::Json{{"entries", entries}}.dump());
    auto run = core::run_process({.argv = {"python3", (dir / "builder.py").string(), (dir / "spec.json").string(), target.string()}},
                                 std::chrono::minutes(2));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

}  // namespace import_test
