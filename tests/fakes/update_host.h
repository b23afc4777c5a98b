// The updater's outside world for tests: a files host on 127.0.0.1 serving release manifests and
// packages (FakeHttpServer; replies cut mid-way come from a testkit::RawHttpServer whose address
// the manifest names instead), and signing keys and signatures made by Debian's `minisign`
// program, so the app's checker is held to what the real tool writes.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

// A minisign key pair without a password, made in `folder` by `minisign -G`.
class MinisignKeys {
public:
    explicit MinisignKeys(const std::filesystem::path& folder);
    // The public key file's text ("untrusted comment: ..." and the key line).
    const std::string& public_key() const { return public_key_; }
    // Signs `file` (minisign's default, over the BLAKE2b hash, or with `legacy` over the file
    // itself) and answers the signature file's text. Throws when minisign fails.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1 file:package") const;

private:
    std::filesystem::path secret_;
    std::string public_key_;
};

class FakeUpdateHost {
public:
    // The base address the updater setting takes: "http://127.0.0.1:<port>/".
    std::string base_url() const { return server_.base_url() + "/"; }
    FakeHttpServer& server() { return server_; }
    // Serves `manifest` as JSON at "/<name>" ("latest.json", "linux_latest.json").
    void put_manifest(const std::string& name, const core::Json& manifest);
    // Serves `bytes` at `path` with a Content-Length.
    void put_file(const std::string& path, const std::string& bytes);

private:
    FakeHttpServer server_;
};

// A release manifest of `version` whose "linux-x86_64" entry names `url` (and `signature` when
// not empty).
core::Json release_manifest(const std::string& version, const std::string& url, const std::string& signature = "");

}  // namespace testkit
