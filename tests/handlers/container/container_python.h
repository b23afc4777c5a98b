// An independent reader and writer of the project container for the tests: a Python script (the
// standard zipfile module and python3-cryptography's AES-GCM) that the tests run as a child.
//   inspect <container> [passphrase]  prints one JSON object describing the archive: its comment,
//       whether any ZIP64 record or extra field is present, and per entry the name, whether it is a
//       directory, the compression method, the stored size, and for files the entry's data (the
//       sealed file) and the unsealed bytes in hex.
//   seal <plain> <target> vrq2|legacy [passphrase]  writes a sealed file with a random nonce.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/process.h"
#include "kit/temp_dir.h"

namespace testkit {

inline constexpr const char* kContainerPython = R"PY(
import hashlib, json, os, struct, sys, zipfile
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

DEFAULT = "c7d1a4f0-93b2-4e6a-8f15-2a9b3c4d6e70"

def key(passphrase):
    return hashlib.sha256(passphrase.encode()).digest()

def unseal(data, k):
    if len(data) >= 17 and data[:4] == b"VRQ2":
        return AESGCM(k).decrypt(data[4:16], data[16:], None)
    return AESGCM(k).decrypt(bytes(12), data, None)

def has_zip64_extra(extra):
    i = 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[i:i + 4])
        if tag == 1:
            return True
        i += 4 + size
    return False

def inspect(path, passphrase):
    k = key(passphrase)
    raw = open(path, "rb").read()
    out = {"comment": "", "zip64": b"PK\x06\x06" in raw or b"PK\x06\x07" in raw, "entries": []}
    with zipfile.ZipFile(path) as z:
        out["comment"] = z.comment.decode("utf-8", "replace")
        for info in z.infolist():
            entry = {"name": info.filename, "dir": info.is_dir(), "method": info.compress_type,
                     "size": info.file_size, "encrypted_flag": bool(info.flag_bits & 1)}
            if has_zip64_extra(info.extra):
                out["zip64"] = True
            if not info.is_dir():
                data = z.read(info)
                entry["sealed_hex"] = data.hex()
                try:
                    entry["plain_hex"] = unseal(data, k).hex()
                except Exception as e:
                    entry["error"] = type(e).__name__
            out["entries"].append(entry)
    print(json.dumps(out))

def seal(plain_path, target, form, passphrase):
    k = key(passphrase)
    plain = open(plain_path, "rb").read()
    if form == "vrq2":
        nonce = os.urandom(12)
        data = b"VRQ2" + nonce + AESGCM(k).encrypt(nonce, plain, None)
    else:
        data = AESGCM(k).encrypt(bytes(12), plain, None)
    open(target, "wb").write(data)

if sys.argv[1] == "inspect":
    inspect(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else DEFAULT)
elif sys.argv[1] == "seal":
    seal(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else DEFAULT)
)PY";

// Runs the script with `args`; fails the test (and answers an empty text) unless it exits 0.
inline std::string run_container_python(const std::vector<std::string>& args) {
    TempDir dir;
    write_file(dir / "container.py", kContainerPython);
    std::vector<std::string> argv = {"python3", (dir / "container.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = core::run_process({.argv = argv}, std::chrono::minutes(2));
    if (!run) {
        ADD_FAILURE() << run.error();
        return {};
    }
    if (run->exit_code != 0) {
        ADD_FAILURE() << "python3 failed: " << run->err;
        return {};
    }
    return run->out;
}

// The inspect report of a container as JSON.
inline core::Json inspect_container(const std::filesystem::path& container) {
    const std::string out = run_container_python({"inspect", container.string()});
    auto parsed = core::parse_json(out);
    if (!parsed) {
        ADD_FAILURE() << "unreadable inspect report: " << out;
        return core::Json::object();
    }
    return *parsed;
}

}  // namespace testkit
