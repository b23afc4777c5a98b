/*
 * Signs update files with the minisign program and serves them, with their manifests, from a local
 * fake server. A test first makes a key pair, signs a file to get the signature text, puts that
 * text and the file's address into a manifest, and then publishes both. Signing and serving share
 * no state: the signature travels only through the manifest. The minisign program must be
 * installed, or creating the keys throws.
 */
#include "fakes/update_host.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/whole_file.h"

namespace testkit {
namespace {

// Waits at most 30 seconds. A run that gives no result and a non-zero exit code both throw, so a
// broken setup stops the test here.
void run_minisign(const std::vector<std::string>& argv) {
    core::ProcessSpec spec;
    spec.argv = argv;
    const core::Result<core::ProcessOutput> ran = core::run_process(spec, std::chrono::seconds(30));
    if (!ran || ran->exit_code != 0) {
        throw std::runtime_error("minisign failed: " + (ran ? ran->err : ran.error()));
    }
}

}  // namespace

MinisignKeys::MinisignKeys(const std::filesystem::path& folder) : secret_(folder / "update.key") {
    std::filesystem::create_directories(folder);
    const std::filesystem::path public_file = folder / "update.pub";
    // -W makes a key without a password, so signing never prompts, and -f replaces keys left in
    // the folder by an earlier run.
    run_minisign({"minisign", "-G", "-W", "-f", "-p", public_file.string(), "-s", secret_.string()});
    public_key_ = core::read_whole_file(public_file).value();
}

// The signature is written beside the file, as app.bin.minisig for app.bin, then read and removed,
// so the folder must be writable.
std::string MinisignKeys::sign(const std::filesystem::path& file, bool legacy, const std::string& trusted_comment) const {
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", secret_.string(), "-m", file.string(),
                                     "-x", signature.string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    run_minisign(argv);
    std::string text = core::read_whole_file(signature).value();
    std::filesystem::remove(signature);
    return text;
}

// The name comes without a leading slash, unlike the path given to put_file.
void FakeUpdateHost::put_manifest(const std::string& name, const core::Json& manifest) {
    server_.on("GET", "/" + name, closing(Reply{.status = 200, .body = manifest.dump()}));
}

void FakeUpdateHost::put_file(const std::string& path, const std::string& bytes) {
    server_.on("GET", path, closing(Reply{.status = 200, .body = bytes, .content_type = "application/octet-stream"}));
}

core::Json release_manifest(const std::string& version, const std::string& url, const std::string& signature) {
    core::Json entry = {{"url", url}};
    // An empty signature leaves the field out altogether, which gives an unsigned release.
    if (!signature.empty()) entry["signature"] = signature;
    return {{"version", version}, {"notes", "Fixes"}, {"platforms", {{"linux-x86_64", entry}}}};
}

}  // namespace testkit
