/*
 * Builds install archives in a scratch folder, reads them back into memory and serves those bytes
 * over HTTP. The same uv script goes into the tar and the zip; run with venv, it writes the runner
 * script as the new environment's python. Each archive has to be finished before it is read, and
 * files_ filled before the routes are registered from it.
 */
#include "fakes/local_3d_fakes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zip.h>

#include "core/process.h"

namespace testkit {
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

void write_fake_zip(const fs::path& path, const std::vector<FakeZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with("/")) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller, and libzip reads it as late as
            // zip_close, so entries must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) throw std::runtime_error("cannot add " + entry.name);
        // The upper 16 bits hold the Unix mode, with 0100000 marking a regular file: 0755 becomes
        // 0100755, or 0x81ED, and is stored as 0x81ED0000. Mode 0 keeps the library's default.
        if (entry.mode != 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0100000u | entry.mode) << 16);
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::string FakeLocal3dHost::uv_script() {
    // The empty for loop leaves the last argument, the environment's folder, in $last. Quoting
    // 'RUNNER' stops the shell from expanding $0 and $$ while it writes the file, and
    // runner_script() has to end in a newline so that the closing RUNNER stands on its own line.
    return R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/calls"
case "$1" in
  venv) for last; do :; done; mkdir -p "$last/bin"
        cat > "$last/bin/python" <<'RUNNER'
)sh" + runner_script() + R"sh(RUNNER
        chmod 755 "$last/bin/python" ;;
  pip) if [ -n "$FAKE_UV_PIP_FAIL" ]; then i=1; while [ $i -le 30 ]; do echo "pip line $i" >&2; i=$((i+1)); done; exit 1; fi ;;
esac
exit 0
)sh";
}

std::string FakeLocal3dHost::runner_script() {
    // A file named hang beside the script makes it record its process id there and wait. exec
    // keeps that id for sleep, so a test can check or end the waiting process by it.
    return R"sh(#!/bin/sh
here=$(dirname "$0")
if [ -f "$here/hang" ]; then echo $$ > "$here/hang"; exec sleep 60; fi
echo "PROGRESS 2 Loading libraries"
echo "PROGRESS 5 Downloading the shape model (about 4 GB)"
echo "PROGRESS 80 Downloading the background remover"
echo "PROGRESS 100 Ready"
)sh";
}

FakeLocal3dHost::FakeLocal3dHost(const fs::path& scratch) {
    const fs::path release = scratch / "uv-x86_64-unknown-linux-gnu";
    fs::create_directories(release);
    // The temporary stream closes at the end of the statement, so the script is on disk before tar
    // reads it.
    std::ofstream(release / "uv") << uv_script();
    std::ofstream(release / "uvx") << "#!/bin/sh\n";
    fs::permissions(release / "uv", static_cast<fs::perms>(0755));
    core::ProcessSpec tar;
    // uvx is packed ahead of uv, so an unpacker that matches names by prefix meets the wrong
    // program first.
    tar.argv = {"tar", "-czf", (scratch / "uv.tar.gz").string(), "-C", scratch.string(),
                "uv-x86_64-unknown-linux-gnu/uvx", "uv-x86_64-unknown-linux-gnu/uv"};
    const auto packed = core::run_process(tar, std::chrono::seconds(60));
    if (!packed || packed->exit_code != 0) throw std::runtime_error("tar failed");
    files_.emplace_back("/uv.tar.gz", read_all(scratch / "uv.tar.gz"));
    write_fake_zip(scratch / "uv.zip", {{"uv-x86_64/uvx", "#!/bin/sh\n", 0755}, {"uv-x86_64/uv", uv_script(), 0755}});
    files_.emplace_back("/uv.zip", read_all(scratch / "uv.zip"));
    const std::string top = "Hunyuan3D-2-f8db63096c8282cb27354314d896feba5ba6ff8a/";
    write_fake_zip(scratch / "model.zip", {{top, "", 0},
                                           {top + "hy3dgen/", "", 0},
                                           {top + "hy3dgen/__init__.py", "", 0644},
                                           {top + "hy3dgen/tool.sh", "#!/bin/sh\n", 0777}});
    files_.emplace_back("/model.zip", read_all(scratch / "model.zip"));
    // The second entry climbs out of the extraction folder, after an ordinary one that unpacks
    // normally.
    write_fake_zip(scratch / "model-escape.zip", {{top + "hy3dgen/__init__.py", "", 0644}, {"../escaped.txt", "x", 0644}});
    files_.emplace_back("/model-escape.zip", read_all(scratch / "model-escape.zip"));
    for (const auto& [path, content] : files_) {
        server_.on("GET", path, Reply{200, content, "application/octet-stream"});
    }
}

const std::string& FakeLocal3dHost::bytes(const std::string& path) const {
    for (const auto& [name, content] : files_) {
        if (name == path) return content;
    }
    // An unknown path throws, so a mistyped name cannot pass for an empty file.
    throw std::out_of_range(path);
}

}  // namespace testkit
