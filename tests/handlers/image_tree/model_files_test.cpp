// 3D model files through the dispatcher: saving handed-over bytes, downloading from a loopback
// server (a 404 stores nothing), reading a model back, finding a path by name, the Draco folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "image_tree_fixtures.h"
#include "handlers/content_test_support.h"
#include "handlers/image_tree/model_files.h"
#include "kit/fake_http_server.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::read_bytes;
using image_tree_test::write_bytes;

class ModelFiles : public handlers_test::ContentTest {
protected:
    fs::path data() const { return app.data_dir(); }
};

TEST_F(ModelFiles, SaveKeepsOnlyTheLastComponentAndRefusesEmptyData) {
    EXPECT_EQ(call("save_model_file", {{"fileName", "a/b/../../../../tmp/chair.glb"}, {"fileData", {1, 2, 3}}}), "SUCCESS");
    EXPECT_EQ(read_bytes(data() / "user/images/chair.glb"), "\x01\x02\x03");
    EXPECT_EQ(call("save_model_file", {{"fileName", "empty.glb"}, {"fileData", Json::array()}}), "Error: File data is empty");
    EXPECT_FALSE(fs::exists(data() / "user/images/empty.glb"));
    for (const char* name : {"..", "a/..", "/"}) {
        EXPECT_EQ(call("save_model_file", {{"fileName", name}, {"fileData", {1}}}), "Error: Invalid file name") << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "user/images"), fs::directory_iterator()), 1);
}

TEST_F(ModelFiles, StoredNamesGainGlbUnlessTheyEndInIt) {
    using handlers::image_tree::stored_model_name;
    EXPECT_EQ(*stored_model_name("x/chair.glb", 7), "3d_model_7_chair.glb");
    EXPECT_EQ(*stored_model_name("chair", 7), "3d_model_7_chair.glb");
    EXPECT_EQ(*stored_model_name("chair.GLB", 7), "3d_model_7_chair.GLB.glb");
    EXPECT_EQ(stored_model_name("..", 7).error(), "Invalid file name: ..");
}

TEST_F(ModelFiles, DownloadStoresAndRecordsAndA404StoresNothing) {
    testkit::FakeHttpServer server;
    server.on("GET", "/m.glb", testkit::Reply{200, "glTF-bytes", "model/gltf-binary"});
    const std::string relative = call("download_3d_model_from_url", {{"url", server.base_url() + "/m.glb"}, {"filename", "chair"}});
    EXPECT_TRUE(relative.starts_with("user/models/3d_model_") && relative.ends_with("_chair.glb")) << relative;
    EXPECT_EQ(read_bytes(data() / relative), "glTF-bytes");
    EXPECT_EQ(text_of("SELECT path FROM images"), relative);

    EXPECT_EQ(rejection("download_3d_model_from_url", {{"url", server.base_url() + "/gone"}, {"filename", "gone"}}),
              "Failed to download 3D model: HTTP 404 Not Found");
    EXPECT_FALSE(rejection("download_3d_model_from_url", {{"url", "file:///etc/passwd"}, {"filename", "p"}}).empty());
    EXPECT_EQ(rejection("download_3d_model_from_url", {{"url", server.base_url() + "/m.glb"}, {"filename", ".."}}),
              "Invalid file name: ..");
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "user/models"), fs::directory_iterator()), 1);
    EXPECT_EQ(count_of("images"), 1);
}

TEST_F(ModelFiles, TheDownloadLogNamesTheAddressWithoutItsQuery) {
    testkit::FakeHttpServer server;
    server.on("GET", "/m.glb", testkit::Reply{200, "glTF-bytes", "model/gltf-binary"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call("download_3d_model_from_url", {{"url", server.base_url() + "/m.glb?token=S3CRET"}, {"filename", "chair"}});
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Downloading 3D model from: " + server.base_url() + "/m.glb"), std::string::npos) << out;
    EXPECT_EQ(out.find("S3CRET"), std::string::npos) << out;
}

TEST_F(ModelFiles, ReadsOnlyTheApplicationsOwnFiles) {
    write_bytes(data() / "user/models/m.glb", "abc");
    write_bytes(data() / "user/models/empty.glb", "");
    EXPECT_EQ(call("read_model_file", {{"path", (data() / "user/models/m.glb").string()}}), Json({97, 98, 99}));
    EXPECT_EQ(call("read_model_file", {{"path", (data() / "user/models/empty.glb").string()}}), Json::array());
    const std::string missing = (data() / "none.glb").string();
    EXPECT_EQ(rejection("read_model_file", {{"path", missing}}), "File not found: " + missing);
    EXPECT_TRUE(rejection("read_model_file", {{"path", "/etc/passwd"}}).starts_with("Error reading file /etc/passwd: "));
    const std::string store_path = (data() / "db/database.sqlite").string();
    EXPECT_EQ(rejection("read_model_file", {{"path", store_path}}),
              "Error reading file " + store_path + ": outside the application's folders");
}

TEST_F(ModelFiles, ModelPathByNameIsTheFirstRowsOrNull) {
    exec("INSERT INTO models (id, path, name) VALUES ('1','p/first.glb','chair'),('2','p/second.glb','chair'),('3',NULL,'nopath')");
    EXPECT_EQ(call("get_model_path", {{"name", "chair"}}), "p/first.glb");
    EXPECT_TRUE(call("get_model_path", {{"name", "table"}}).is_null());
    EXPECT_TRUE(call("get_model_path", {{"name", "nopath"}}).is_null());
}

TEST_F(ModelFiles, DracoPathIsTheSameOnEveryCall) {
    const auto first = app.invoke("get_draco_decoder_path");
    const auto second = app.invoke("get_draco_decoder_path");
    ASSERT_EQ(first.has_value(), second.has_value());
    if (first) {
        EXPECT_EQ(*first, *second);
        EXPECT_TRUE(first->get<std::string>().ends_with("assets/draco"));
    } else {
        EXPECT_EQ(first.error(), "Failed to get resource directory");
    }
}

}  // namespace
