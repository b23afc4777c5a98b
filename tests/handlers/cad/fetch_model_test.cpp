// Model downloads from a loopback HTTPS server with a certificate made for the test.
#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <httplib.h>

#include "core/whole_file.h"
#include "kit/child.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are built in the order of their declaration: the certificate folder before the variable
// that names a file in it, and both variables before the app. The certificate itself is only
// written in SetUp.
class CadFetchModel : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = testkit::run_with_deadline(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (certs_ / "key.pem").string(), "-out",
             (certs_ / "cert.pem").string()},
            {}, 60s);
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        server_ = std::make_unique<httplib::SSLServer>((certs_ / "cert.pem").c_str(), (certs_ / "key.pem").c_str());
        server_->Get("/model.glb", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("glTF model bytes", "model/gltf-binary");
        });
        server_->Get("/missing.glb", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // The handler calls base() when a request comes, by which time the port is known; at this
        // point it is still -1.
        server_->Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(base() + "/model.glb", 302);
        });
        // The redirect leaves https, so following it would get round the rule on the first URL.
        server_->Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:9/model.glb", 302);
        });
        // A 302 without a Location has nowhere to go, and its body must not be saved as a model.
        server_->Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_content("a redirect's body is no model", "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until the server is stopped, so it gets a thread of its own.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!server_->is_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override {
        // Both checks are needed because SetUp can stop early, before there is a server or a
        // thread. Stopping comes first, since the join waits for the listening to end.
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    core::Result<core::Json> fetch(const std::string& url, const std::string& name) {
        return app_.invoke("cad_fetch_model", {{"url", url}, {"fileName", name}});
    }
    fs::path generated() const { return app_.data_dir() / "3d" / "generated"; }
    std::size_t generated_count() const {
        // With an error code, a missing folder gives an end iterator instead of an exception, so
        // the count is 0.
        std::error_code error;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(generated(), error), fs::directory_iterator()));
    }

    testkit::TempDir certs_;
    testkit::ScopedEnv ca_{"DOZEZAVIV_CAD_MODEL_CA_FILE", (certs_.path() / "cert.pem").string()};
    testkit::ScopedEnv private_{"DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", "1"};
    testkit::TestApp app_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = -1;
};

TEST_F(CadFetchModel, PlainHttpIsRefusedBeforeAnyFolderIsMade) {
    // The scheme is compared with case, so HTTPS in capitals is refused like http and ftp.
    for (const char* url : {"http://127.0.0.1:9/model.glb", "HTTPS://127.0.0.1/model.glb", "ftp://x/model.glb"}) {
        EXPECT_EQ(fetch(url, "m.glb").error(), "Only https downloads are allowed");
    }
    EXPECT_FALSE(fs::exists(app_.data_dir() / "3d"));
}

TEST_F(CadFetchModel, SavesUnderASanitisedNameWithANewId) {
    struct Case {
        std::string url;
        std::string name;
        std::string saved_as;
    };
    // In the first name the space and both brackets become underscores, giving my_model__1_.glb.
    // In the third, each accented letter becomes one underscore although it takes two bytes in
    // UTF-8. An empty name falls back to model.glb.
    const std::vector<Case> cases = {
        {base() + "/model.glb", "my model (1).glb", "my_model__1_.glb"},
        {base() + "/model.glb", "", "model.glb"},
        {base() + "/moved", "Ünï-köd_e.glb", "_n_-k_d_e.glb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = fetch(c.url, c.name);
        ASSERT_TRUE(saved) << saved.error();
        const fs::path path = saved->get<std::string>();
        EXPECT_EQ(path.parent_path(), generated());
        // The file name is 32 hex digits, a dash and the cleaned name. The inner replace escapes
        // the dots, which would otherwise match any character.
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[0-9a-f]{32}-" + std::regex_replace(
                                                                              c.saved_as, std::regex("\\."), "\\."))))
            << path;
        EXPECT_EQ(core::read_whole_file(path).value(), "glTF model bytes");
    }
}

TEST_F(CadFetchModel, AFailedDownloadLeavesNoFile) {
    for (const char* path : {"/missing.glb", "/to-plain", "/nowhere"}) {
        SCOPED_TRACE(path);
        const auto saved = fetch(base() + path, "m.glb");
        ASSERT_FALSE(saved);
        // Only the prefix is common to the three failures; the rest depends on the cause.
        EXPECT_TRUE(saved.error().starts_with("Download failed: ")) << saved.error();
        EXPECT_EQ(generated_count(), 0u);
    }
}

}  // namespace
