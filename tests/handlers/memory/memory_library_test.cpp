// The memory library's subject, source and chapter commands through the dispatcher, on a real
// store and data folder: account scoping, the subject folders, chapters and their pages, and rows
// or arguments that name paths outside "memory".
#include <algorithm>
#include <array>
#include <set>
#include <thread>

#include "core/crypto.h"
#include "core/uuid.h"
#include "handlers/memory/memory_folders.h"
#include "kit/temp_dir.h"
#include "memory_test_support.h"

namespace memory_tests {
namespace {

namespace memory = handlers::memory;

// Counts the direct entries without descending. With an error code the iterator for a missing
// folder equals the end iterator, so 0 means either an empty folder or none at all.
std::size_t entries_in(const fs::path& folder) {
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()));
}

using MemoryLibrary = MemoryTest;

// Another account (or none) sees nothing of a subject: each command answers its own text, and the
// owner's rows and files stay.
TEST_F(MemoryLibrary, EachCommandRefusesAnotherAccountsSubjectWithItsOwnText) {
    struct Case {
        std::string owner;
        std::string intruder;
    };
    // The rounds depend on the clean-up at the end of the loop: the last intruder is the first
    // round's owner, and KEY-A owns a subject in two rounds. A subject left behind would break the
    // empty list and the use of index 0 below.
    for (const Case& c : {Case{"", "KEY-B"}, Case{"KEY-A", "KEY-B"}, Case{"KEY-A", ""}}) {
        SCOPED_TRACE("owner '" + c.owner + "', intruder '" + c.intruder + "'");
        use_account(c.owner);
        const std::string s = subject("Scoped " + c.owner + c.intruder);
        const std::string src = pdf_source(s)["id"];
        const std::string ch = chapter(s, src)["id"];
        // The layout on disk is memory, then the account's user key, then the subject id, with
        // sources and chapters below.
        const fs::path folder = data() / "memory" / memory::memory_user_key(c.owner) / s;
        // Fixes the starting point. The same count after the intruder's calls shows that its add
        // and delete commands touched no file.
        ASSERT_EQ(entries_in(folder / "sources"), 1u);

        use_account(c.intruder);
        // One valid page for the range 1 to 1, so the refusal of memory_add_chapter comes from the
        // ownership check and not from the page count.
        const core::Json pages = core::Json::array({core::Json::array({1})});
        const std::pair<std::string, core::Json> calls[] = {
            {"memory_update_subject", {{"id", s}, {"name", "x"}}},
            {"memory_delete_subject", {{"id", s}}},
            {"memory_add_source", {{"subjectId", s}, {"pdfBytes", core::Json::array({1})}, {"filename", "f.pdf"}}},
            {"memory_add_image_source", {{"subjectId", s}, {"filename", "f"}, {"totalPages", 3}}},
            {"memory_list_sources", {{"subjectId", s}}},
            {"memory_get_note_context", {{"subjectId", s}}},
            {"memory_delete_source", {{"id", src}}},
            {"memory_add_chapter",
             {{"subjectId", s}, {"sourceId", src}, {"chapterIndex", 2}, {"title", "T"}, {"pageFrom", 1}, {"pageTo", 1},
              {"pageImages", pages}}},
            {"memory_list_chapters", {{"subjectId", s}}},
            {"memory_get_chapter_pages", {{"chapterId", ch}}},
            {"memory_get_chapter_source", {{"chapterId", ch}}},
            {"memory_delete_chapter", {{"id", ch}}},
            {"memory_cloud_synced_set", {{"record", {{"book_id", "b"}, {"subject_id", s}}}}},
        };
        // Paired with the calls by index, so a new call needs its text at the same position. The
        // wording differs between commands and is compared exactly.
        const std::string texts[] = {
            "Subject not found for current user", "Subject not found for current user", "Subject not found",
            "Subject not found", "Subject not found", "Subject not found", "Source not owned by current user",
            "Subject not found for current user", "Subject not found for current user",
            "Chapter not owned by current user", "Chapter not owned by current user",
            "Chapter not owned by current user", "Subject not found for current user",
        };
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            EXPECT_EQ(refusal(calls[i].first, calls[i].second), texts[i]) << calls[i].first;
        }
        EXPECT_EQ(ok("memory_list_subjects"), core::Json::array());
        EXPECT_EQ(entries_in(folder / "sources"), 1u);
        EXPECT_EQ(entries_in(folder / "chapters"), 1u);

        use_account(c.owner);
        // Back as the owner, the count of 1 shows that the chapter's row survived as well as its
        // folder.
        EXPECT_EQ(ok("memory_list_subjects")[0]["chapter_count"], 1);
        EXPECT_EQ(ok("memory_delete_subject", {{"id", s}}), nullptr);
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST_F(MemoryLibrary, CreatingTwiceAnswersTheFirstSubjectAndChecksKindAndName) {
    // The name is trimmed and the kind is put in lower case before storing: "  Physics " becomes
    // "Physics" and "TextBook" becomes "textbook".
    const core::Json first = ok("memory_create_subject", {{"name", "  Physics "}, {"kind", "TextBook"}, {"description", "one"}});
    EXPECT_EQ(first["name"], "Physics");
    EXPECT_EQ(first["kind"], "textbook");
    EXPECT_EQ(first["license_key"], "");
    // The text form of a UUID has 32 hex digits and 4 hyphens.
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    // Name and kind together identify a subject within an account. The second call answers the
    // stored row unchanged and drops its new description, while the same name with another kind
    // gives a new subject.
    const core::Json again = ok("memory_create_subject", {{"name", "Physics"}, {"kind", "textbook"}, {"description", "two"}});
    EXPECT_EQ(again, first);
    EXPECT_NE(ok("memory_create_subject", {{"name", "Physics"}, {"kind", "note"}})["id"], first["id"]);
    // As a filter the kind also ignores case, and an unknown one gives an empty list rather than
    // the error that creating a subject gives.
    EXPECT_EQ(ok("memory_list_subjects", {{"kind", "TEXTBOOK"}}).size(), 1u);
    EXPECT_EQ(ok("memory_list_subjects", {{"kind", "unknown"}}), core::Json::array());
    EXPECT_EQ(ok("memory_list_subjects").size(), 2u);

    // The kind is not trimmed, unlike the name. The message quotes it as received, hence the two
    // spaces.
    EXPECT_EQ(refusal("memory_create_subject", {{"name", "P"}, {"kind", " note"}}), "Invalid kind:  note");
    EXPECT_EQ(refusal("memory_create_subject", {{"name", "   "}, {"kind", "note"}}), "Subject name is required");

    const core::Json renamed = ok("memory_update_subject", {{"id", first["id"]}, {"name", ""}, {"description", ""}});
    EXPECT_EQ(renamed["name"], "");
    EXPECT_EQ(renamed["description"], "");
    // An update that names no field is accepted and answers the row with its creation time
    // unchanged.
    EXPECT_EQ(ok("memory_update_subject", {{"id", first["id"]}})["created_at"], first["created_at"]);
}

TEST_F(MemoryLibrary, UserKeysAreLocalOrSixteenHexDigitsOfTheTrimmedKeysDigest) {
    // A key whose digest begins with a byte below 16 still gives two digits for it.
    std::string low_key;
    // About one digest in sixteen starts with such a byte, so the search ends after a few tries.
    for (int n = 0; low_key.empty(); ++n) {
        const std::string candidate = "key-" + std::to_string(n);
        if (core::sha256(candidate)[0] < 16) low_key = candidate;
    }
    struct Case {
        std::string key;
        std::string same_as;
    };
    // Trimming covers the ideographic space U+3000 as well as ASCII blanks. The low_key case
    // equals itself by construction. What it tests is the length: a first byte of 0x0a written
    // without padding would give "a" and 15 digits instead of 16.
    for (const Case& c : {Case{"", "local"}, Case{" \t\u3000", "local"}, Case{" KEY-A\n", memory::memory_user_key("KEY-A")},
                          Case{low_key, memory::memory_user_key(low_key)}}) {
        SCOPED_TRACE(c.key);
        const std::string user_key = memory::memory_user_key(c.key);
        EXPECT_EQ(user_key, c.same_as);
        if (user_key != "local") {
            ASSERT_EQ(user_key.size(), 16u);
            EXPECT_TRUE(std::ranges::all_of(user_key, [](char x) { return std::isxdigit(x) && !std::isupper(x); }));
        }
    }
    // A first byte below 16 has 0 as its upper hex digit, which is the digit that must not be
    // lost.
    EXPECT_TRUE(memory::memory_user_key(low_key).starts_with("0"));

    // The same rule seen through a command: an account key with blanks around it stores its files
    // in the folder of the trimmed key.
    use_account(" KEY-A\n");
    const std::string s = subject();
    const std::string stored = pdf_source(s)["stored_path"];
    EXPECT_TRUE(stored.starts_with("memory/" + memory::memory_user_key("KEY-A") + "/" + s + "/sources/")) << stored;
    // stored_path is relative to the data folder, so it has to be joined with that folder before
    // use.
    EXPECT_TRUE(fs::is_regular_file(data() / stored));
}

TEST_F(MemoryLibrary, ASubjectWithAnOlderFolderKeepsUsingItUntilItIsDeleted) {
    const std::string s = subject();
    // A folder directly below memory, without the user key between, marks the older layout. It has
    // to exist before the first source is added, since its presence decides where files go.
    fs::create_directories(data() / "memory" / s);
    // The page count of an image source is stored as given, with no range check; -2 comes back as
    // -2.
    const core::Json source = ok("memory_add_image_source", {{"subjectId", s}, {"filename", "scan"}, {"totalPages", -2}});
    EXPECT_EQ(source["stored_path"], "memory/" + s + "/sources/" + source["id"].get<std::string>());
    EXPECT_EQ(source["total_pages"], -2);
    // For an image source stored_path names a folder, which the command creates. For a PDF source
    // it names a file.
    EXPECT_TRUE(fs::is_directory(data() / source["stored_path"].get<std::string>()));
    const std::string ch = chapter(s, source["id"])["id"];
    // Chapters follow the older folder too, so a subject's files are not split between the two
    // layouts.
    EXPECT_TRUE(fs::exists(data() / "memory" / s / "chapters" / ch / "page_1.png"));

    EXPECT_EQ(ok("memory_delete_subject", {{"id", s}}), nullptr);
    EXPECT_FALSE(fs::exists(data() / "memory" / s));
    // The row went with the folder, so a second delete finds no subject.
    EXPECT_EQ(refusal("memory_delete_subject", {{"id", s}}), "Subject not found for current user");
    // A subject that never had a folder goes without error.
    EXPECT_EQ(ok("memory_delete_subject", {{"id", subject("Bare")}}), nullptr);
}

TEST_F(MemoryLibrary, SourcesAreListedOldestFirstAndDeletedWithTheirFiles) {
    const std::string s = subject("Notes", "note");
    EXPECT_EQ(ok("memory_get_note_context", {{"subjectId", s}}),
              (core::Json{{"subject_id", s}, {"sources", core::Json::array()}}));
    const core::Json pdf = pdf_source(s);
    EXPECT_EQ(pdf["total_pages"], nullptr);
    const core::Json images = ok("memory_add_image_source", {{"subjectId", s}, {"filename", "scan"}, {"totalPages", 0}});
    // A folder inside the image source makes a plain remove fail, so the delete has to be
    // recursive.
    fs::create_directories(data() / images["stored_path"].get<std::string>() / "inner");

    const core::Json listed = ok("memory_list_sources", {{"subjectId", s}});
    ASSERT_EQ(listed.size(), 2u);
    // The PDF was added first and comes first. Its listed row equals the one answered when it was
    // added.
    EXPECT_EQ(listed[0], pdf);
    const core::Json context = ok("memory_get_note_context", {{"subjectId", s}});
    // The context adds the absolute path, which is the data folder joined with stored_path, and
    // keeps the order of the list.
    EXPECT_EQ(context["sources"][1]["absolute_path"], (data() / images["stored_path"].get<std::string>()).string());
    EXPECT_EQ(context["sources"][0]["source_id"], pdf["id"]);
    // The helper's default kind is textbook, and note context is answered only for subjects that
    // support it.
    EXPECT_EQ(refusal("memory_get_note_context", {{"subjectId", subject("Book")}}),
              "Subject kind 'textbook' does not support note context");

    // One is a file and the other a folder with contents; the same command removes both.
    for (const core::Json& source : {pdf, images}) {
        EXPECT_EQ(ok("memory_delete_source", {{"id", source["id"]}}), nullptr);
        EXPECT_FALSE(fs::exists(data() / source["stored_path"].get<std::string>()));
    }
    EXPECT_EQ(refusal("memory_delete_source", {{"id", pdf["id"]}}), "Source not found");
    EXPECT_EQ(ok("memory_list_sources", {{"subjectId", s}}), core::Json::array());
}

TEST_F(MemoryLibrary, ChapterPagesCarryTheirNumbersInTheSource) {
    const std::string s = subject();
    const std::string src = pdf_source(s)["id"];
    // Both ends of the range count, so 12 to 16 gives five pages.
    const core::Json ch = chapter(s, src, 12, 16);
    EXPECT_EQ(ch["page_from"], 12);
    EXPECT_EQ(ch["pdf_path"], nullptr);
    const core::Json pages = ok("memory_get_chapter_pages", {{"chapterId", ch["id"]}});
    ASSERT_EQ(pages.size(), 5u);
    // Numbers and file names follow the source's pages, not the position in the chapter: the entry
    // at index 2 is page 14 in page_14.png.
    for (int i = 0; i < 5; ++i) {
        const std::string path = pages[i]["image_path"];
        EXPECT_EQ(pages[i]["page_number"], 12 + i);
        EXPECT_TRUE(path.ends_with("/chapters/" + ch["id"].get<std::string>() + "/page_" + std::to_string(12 + i) + ".png"));
        // The first byte of each test page is its page number, so images stored in the wrong order
        // would show here.
        EXPECT_EQ(testkit::read_file(data() / path), std::string({static_cast<char>(12 + i), 1, 2}));
    }
    EXPECT_EQ(ok("memory_list_chapters", {{"subjectId", s}}), core::Json::array({ch}));

    // With no images at all, the first three cases break the count rule too, yet answer about the
    // range or the title. So the checks run in the order range, title, count.
    const core::Json no_pages = core::Json::array();
    struct Case {
        int from;
        int to;
        std::string title;
        std::string text;
    };
    // Page numbers start at 1, which rules out 0 to 1. The range 1 to 1 is valid and asks for one
    // image.
    for (const Case& c : {Case{0, 1, "T", "Invalid page range: 0 - 1"}, Case{3, 2, "T", "Invalid page range: 3 - 2"},
                          Case{1, 1, " \t", "Chapter title is required"}, Case{1, 1, "T", "Expected 1 page images, got 0"}}) {
        EXPECT_EQ(refusal("memory_add_chapter", {{"subjectId", s}, {"sourceId", src}, {"chapterIndex", 1},
                                                 {"title", c.title}, {"pageFrom", c.from}, {"pageTo", c.to},
                                                 {"pageImages", no_pages}}),
                  c.text);
    }
    // This source belongs to the same account but to another subject, so owning it is not enough:
    // it must be a source of the chapter's subject.
    const std::string other_source = pdf_source(subject("Other"))["id"];
    EXPECT_EQ(refusal("memory_add_chapter", {{"subjectId", s}, {"sourceId", other_source}, {"chapterIndex", 1},
                                             {"title", "T"}, {"pageFrom", 1}, {"pageTo", 1},
                                             {"pageImages", core::Json::array({core::Json::array({1})})}}),
              "Source not found");

    // The folder is worked out before the delete, because afterwards the chapter's pages can no
    // longer be asked for.
    const fs::path folder = data() / fs::path(pages[0]["image_path"].get<std::string>()).parent_path();
    EXPECT_EQ(ok("memory_delete_chapter", {{"id", ch["id"]}}), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(refusal("memory_get_chapter_pages", {{"chapterId", ch["id"]}}), "Chapter not found");
}

TEST_F(MemoryLibrary, ChapterSourceIsAPdfOnlyForAnExistingFileNamedPdfInAnyCase) {
    const std::string s = subject();
    const core::Json pdf = pdf_source(s);
    const core::Json images = ok("memory_add_image_source", {{"subjectId", s}, {"filename", "scan"}, {"totalPages", 3}});
    const core::Json gone = pdf_source(s);
    // The row stays while its file is gone, which separates what the store says from what is on
    // disk.
    fs::remove(data() / gone["stored_path"].get<std::string>());
    const core::Json capitals = pdf_source(s);
    const std::string upper = capitals["stored_path"].get<std::string>() + ".PDF";
    fs::rename(data() / capitals["stored_path"].get<std::string>(), data() / upper);
    // The file was renamed on disk, so the row is changed to match; otherwise this case would test
    // a missing file instead of the upper-case extension.
    sql("UPDATE memory_sources SET stored_path = ? WHERE id = ?", {upper, capitals["id"].get<std::string>()});

    const std::pair<core::Json, bool> cases[] = {{pdf, true}, {images, false}, {gone, false}, {capitals, true}};
    for (const auto& [source, is_pdf] : cases) {
        const core::Json ch = chapter(s, source["id"], 4, 4);
        const core::Json found = ok("memory_get_chapter_source", {{"chapterId", ch["id"]}});
        EXPECT_EQ(found["is_pdf"], is_pdf) << found.dump();
        EXPECT_EQ(found["chapter_id"], ch["id"]);
        EXPECT_EQ(found["page_to"], 4);
        // The absolute path is answered in all four cases, even for the deleted file, so callers
        // cannot take it as a sign that the file exists.
        EXPECT_EQ(found["absolute_path"], (data() / found["stored_path"].get<std::string>()).string());
    }
}

TEST_F(MemoryLibrary, ChapterPathsMoveOnlyRegularFilesOfTheDataFolder) {
    const std::string s = subject();
    const std::string src = pdf_source(s)["id"];
    // Returns the raw result, since the test needs refusals and a success from the same call. The
    // range 7 to 7 fits the single path.
    const auto add = [&](const std::string& path) {
        return app_.invoke("memory_add_chapter_paths", {{"subjectId", s}, {"sourceId", src}, {"chapterIndex", 1},
                                                        {"title", "T"}, {"pageFrom", 7}, {"pageTo", 7},
                                                        {"imagePaths", core::Json::array({path})}});
    };
    const testkit::TempDir outside;
    const fs::path outside_file = outside.path() / "page.png";
    testkit::write_file(outside_file, "outside");
    fs::create_directories(data() / "temp");
    const fs::path link = data() / "temp" / "link.png";
    // The first link lies in the data folder but leads out of it. The second, made below, leads to
    // a file in the same folder, so its refusal shows that links are turned down whatever their
    // target.
    fs::create_symlink(outside_file, link);
    const fs::path inner_target = data() / "temp" / "target.png";
    testkit::write_file(inner_target, "inner");
    const fs::path inner_link = data() / "temp" / "inner_link.png";
    fs::create_symlink(inner_target, inner_link);

    // The relative path would name the existing target.png if joined with the data folder, but it
    // is refused as well. The last entry is a folder, not a regular file.
    for (const fs::path& path : {outside_file, link, inner_link, fs::path("temp/target.png"), data() / "temp"}) {
        SCOPED_TRACE(path.string());
        const auto refused = add(path.string());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Copy page image failed: ")) << refused.error();
    }
    // A refusal must happen before anything moves: both files keep their content, the link is
    // still in place and no chapter was added.
    EXPECT_EQ(testkit::read_file(outside_file), "outside");
    EXPECT_EQ(testkit::read_file(inner_target), "inner");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ok("memory_list_chapters", {{"subjectId", s}}), core::Json::array());

    // The same file that was refused through a link and through a relative path is accepted by its
    // absolute path.
    const auto added = add(inner_target.string());
    ASSERT_TRUE(added) << added.error();
    // The page is moved, not copied, so a caller loses its own file once the command succeeds.
    EXPECT_FALSE(fs::exists(inner_target));
    const core::Json pages = ok("memory_get_chapter_pages", {{"chapterId", (*added)["id"]}});
    EXPECT_EQ(testkit::read_file(data() / pages[0]["image_path"].get<std::string>()), "inner");
    // The range 1 to 2 needs two paths. The count error is a text of its own, without the copy
    // failure's opening.
    const auto short_list = app_.invoke("memory_add_chapter_paths",
                                        {{"subjectId", s}, {"sourceId", src}, {"chapterIndex", 1}, {"title", "T"},
                                         {"pageFrom", 1}, {"pageTo", 2}, {"imagePaths", core::Json::array()}});
    EXPECT_EQ(short_list.error(), "Expected 2 page paths, got 0");
}

// Changes that fail part-way leave nothing behind: the store runs each as one transaction (a
// subject's update, a chapter with its pages and folder).
TEST_F(MemoryLibrary, AFailedUpdateOrChapterLeavesNothingBehind) {
    const core::Json subject_row = ok("memory_create_subject", {{"name", "Kept"}, {"kind", "note"}});
    const std::string s = subject_row["id"];
    const std::string src = pdf_source(s)["id"];
    // Fires for a statement that sets the description. The request also changes the name, so the
    // old name in the list afterwards shows that no half of the update was kept.
    sql("CREATE TRIGGER no_description BEFORE UPDATE OF description ON memory_subjects "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(refusal("memory_update_subject", {{"id", s}, {"name", "Renamed"}, {"description", "d"}}),
              "Update subject failed: injected");
    EXPECT_EQ(ok("memory_list_subjects")[0]["name"], "Kept");

    // Pages 1 and 2 are accepted before this one fails, so there are rows and a folder to take
    // back.
    sql("CREATE TRIGGER no_third_page BEFORE INSERT ON memory_chapter_pages WHEN NEW.page_number = 3 "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    core::Json pages = core::Json::array();
    for (int n = 1; n <= 5; ++n) pages.push_back(core::Json::array({n}));
    EXPECT_EQ(refusal("memory_add_chapter", {{"subjectId", s}, {"sourceId", src}, {"chapterIndex", 1}, {"title", "T"},
                                             {"pageFrom", 1}, {"pageTo", 5}, {"pageImages", pages}}),
              "Insert chapter page failed: injected");
    EXPECT_EQ(ok("memory_list_chapters", {{"subjectId", s}}), core::Json::array());
    // Rolling back the transaction restores rows but not files, so the chapter's folder has to be
    // removed separately. The count looks below "local" because this test sets no account key.
    EXPECT_EQ(entries_in(data() / "memory" / "local" / s / "chapters"), 0u);

    // An id of another form never becomes part of a path.
    EXPECT_EQ(refusal("memory_add_chapter", {{"subjectId", "../x"}, {"sourceId", src}, {"chapterIndex", 1},
                                             {"title", "T"}, {"pageFrom", 1}, {"pageTo", 1}, {"pageImages", pages}}),
              "Invalid subject id: ../x");
}

// Rows that name paths outside "memory" (damaged or hostile) delete nothing there.
TEST_F(MemoryLibrary, HostileRowsRemoveNothingOutsideTheMemoryFolder) {
    // A file to keep is placed at three levels: outside the data folder, directly in it, and
    // directly in memory. Each would be lost to a different kind of wrong path.
    const testkit::TempDir outside;
    testkit::write_file(outside.path() / "keep.txt", "keep");
    testkit::write_file(data() / "keep.txt", "keep");
    testkit::write_file(data() / "memory" / "keep.txt", "keep");
    // Through this link a path that starts with "memory/" leads out of the data folder, so
    // comparing the text of the path alone would not stop it.
    fs::create_symlink(outside.path(), data() / "memory" / "out");
    const std::string s = subject();
    // Among these, "memory/../db" starts inside memory but resolves to the database folder,
    // "memory" is the root that holds every subject, and "memory/out/keep.txt" passes through the
    // link.
    const std::string stored_paths[] = {"",         "/",   "../..",          "memory/../db",
                                        "memory",   "db",  "memory/out/keep.txt", (outside.path() / "keep.txt").string(),
                                        "memory/out"};
    for (const std::string& stored : stored_paths) {
        SCOPED_TRACE("'" + stored + "'");
        const std::string id = core::uuid_v4();
        sql("INSERT INTO memory_sources (id, subject_id, original_filename, stored_path) VALUES (?, ?, 'f', ?)",
            {id, s, stored});
        // The delete answers success although no file may be removed, so a bad row can still be
        // cleared away.
        EXPECT_EQ(ok("memory_delete_source", {{"id", id}}), nullptr);
    }
    // Ids that are no folder names: the rows go, no folder is touched.
    sql("INSERT INTO memory_subjects (id, name, kind, license_key) VALUES ('..', 'x', 'note', '')");
    // As a folder name, ".." would mean the parent, and "out" is the name of the link made above.
    // In the older layout, where a subject's folder is memory plus its id, that id would lead
    // straight to the link.
    sql("INSERT INTO memory_subjects (id, name, kind, license_key) VALUES ('out', 'y', 'note', '')");
    const std::string src = pdf_source(s)["id"];
    // The subject and source are real and only the chapter id is bad. Joined to the chapters
    // folder, ".." would name the folder of the whole subject.
    sql("INSERT INTO memory_chapters (id, subject_id, source_id, chapter_index, title, page_from, page_to) "
        "VALUES ('..', ?, ?, 1, 't', 1, 1)",
        {s, src});
    EXPECT_EQ(ok("memory_delete_chapter", {{"id", ".."}}), nullptr);
    EXPECT_EQ(ok("memory_delete_subject", {{"id", ".."}}), nullptr);
    EXPECT_EQ(ok("memory_delete_subject", {{"id", "out"}}), nullptr);

    EXPECT_EQ(testkit::read_file(outside.path() / "keep.txt"), "keep");
    EXPECT_EQ(testkit::read_file(data() / "keep.txt"), "keep");
    EXPECT_EQ(testkit::read_file(data() / "memory" / "keep.txt"), "keep");
    // Deleting "db" or "memory/../db" would have taken this file along.
    EXPECT_TRUE(fs::exists(data() / "db" / "database.sqlite"));
    // The one source left is the PDF added after the loop, so the rows inserted in the loop are
    // gone and the subject's genuine source was not touched.
    EXPECT_EQ(ok("memory_list_sources", {{"subjectId", s}}).size(), 1u);
}

}  // namespace
}  // namespace memory_tests
