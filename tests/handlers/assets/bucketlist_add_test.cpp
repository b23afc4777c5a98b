// add_to_bucketlist through the dispatcher, on a real temp store.
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/content_test_support.h"

namespace {

class BucketlistAdd : public handlers_test::ContentTest {};

TEST_F(BucketlistAdd, AddsAnEntryPerCallEvenForTheSamePath) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call("add_to_bucketlist", {{"path", "assets/borders/a.png"}}),
                  "Asset inserted successfully. Rows affected: 1");
    }
    EXPECT_EQ(count_of("assets"), 2);
    EXPECT_EQ(text_of("SELECT COUNT(DISTINCT id) FROM assets"), "2");
    EXPECT_TRUE(core::is_uuid(text_of("SELECT id FROM assets LIMIT 1")));
    EXPECT_EQ(text_of("SELECT type || '|' || path || '|' || name || '|' || is_folder || '|' || extension || '|' || "
                      "is_system || '|' || downloaded || '|' || meta FROM assets LIMIT 1"),
              "bucketlist|assets/borders/a.png|assets/borders/a.png|false||false|true|");
    EXPECT_EQ(text_of("SELECT COALESCE(parent_id, '<none>') || COALESCE(sub_type, '<none>') || "
                      "COALESCE(font_preview_path, '<none>') FROM assets LIMIT 1"),
              "<none><none><none>");
    // The library lists it as a downloaded bucket-list entry.
    const core::Json listed = call("list_assets", {{"assetType", "bucketlist"}, {"downloaded", "true"}});
    EXPECT_EQ(listed.size(), 2u);
}

TEST_F(BucketlistAdd, ARefusedInsertRejectsWithTheStoreError) {
    fail_every("INSERT", "assets");
    EXPECT_EQ(rejection("add_to_bucketlist", {{"path", "imported_bundles/pack/a.png"}}),
              "Database error: injected failure");
    EXPECT_EQ(count_of("assets"), 0);
}

TEST_F(BucketlistAdd, AnEmptyPathIsRefused) {
    EXPECT_EQ(rejection("add_to_bucketlist", {{"path", ""}}), "Invalid asset path");
    EXPECT_EQ(count_of("assets"), 0);
}

}  // namespace
