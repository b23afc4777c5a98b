// What the memory library tests share: a TestApp with an account switch, command calls that
// report their failure, and the rows a test makes through the commands themselves.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"

namespace memory_tests {

namespace fs = std::filesystem;

// Sends commands through a TestApp's dispatcher and turns their replies into assertions, so a test
// reads as a list of calls. Success and failure have separate helpers: one hands back the JSON,
// the other the error text. The row helpers build on each other through ids, since a subject's id
// is needed for a source and both ids for a chapter. Statements that bypass the commands go
// straight to the store.
class MemoryTest : public ::testing::Test {
protected:
    testkit::TestApp app_;

    fs::path data() const { return app_.data_dir(); }
    // The empty key stands for no account.
    void use_account(const std::string& key) { ASSERT_TRUE(secure_store::record_account_key(data(), key)); }

    // A refused command is recorded as a failure, but the test goes on with an empty Json, so
    // later checks on the reply may fail as well.
    core::Json ok(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> reply = app_.invoke(name, std::move(args));
        EXPECT_TRUE(reply) << name << ": " << (reply ? std::string() : reply.error());
        return reply ? *reply : core::Json();
    }
    std::string refusal(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> reply = app_.invoke(name, std::move(args));
        EXPECT_FALSE(reply) << name << " answered " << (reply ? reply->dump() : std::string());
        return reply ? std::string() : reply.error();
    }

    std::string subject(const std::string& name = "Physics", const std::string& kind = "textbook") {
        return ok("memory_create_subject", {{"name", name}, {"kind", kind}}).value("id", "");
    }
    core::Json pdf_source(const std::string& subject_id, const std::string& bytes = "%PDF-1.4 x") {
        core::Json pdf = core::Json::array();
        // The cast keeps bytes above 127 positive where char is signed: 0xFF is sent as 255, not
        // -1.
        for (const char c : bytes) pdf.push_back(static_cast<unsigned char>(c));
        return ok("memory_add_source", {{"subjectId", subject_id}, {"pdfBytes", pdf}, {"filename", "book.pdf"}});
    }
    core::Json chapter(const std::string& subject_id, const std::string& source_id, int from = 1, int to = 2) {
        core::Json pages = core::Json::array();
        // One three-byte image per page number. The remainder keeps the first number within a
        // byte, so page 300 gives 44. With from above to, the list is empty.
        for (int n = from; n <= to; ++n) pages.push_back(core::Json::array({n % 256, 1, 2}));
        return ok("memory_add_chapter", {{"subjectId", subject_id},
                                         {"sourceId", source_id},
                                         {"chapterIndex", 1},
                                         {"title", "Chapter"},
                                         {"pageFrom", from},
                                         {"pageTo", to},
                                         {"pageImages", pages}});
    }
    // Runs SQL on the app's store (rows a command would never write).
    void sql(const std::string& statement, const std::vector<db::Value>& values = {}) {
        auto done = db::with_connection([&](db::Connection& conn) { return conn.execute(statement, values); });
        // An ASSERT leaves only this helper; the calling test carries on after the failure.
        ASSERT_TRUE(done) << done.error();
    }
};

}  // namespace memory_tests
