// The dispatcher and the binder: name matching, reading arguments by type with their texts,
// where bodies run, and how outcomes become replies. The test commands below exist only here.
#include "main/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "core/runtime.h"
#include "db/store.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "main/command_binder.h"
#include "platform/headless_shell.h"

namespace {

using app::bind_command;
using app::kAsync;
using app::kSync;
using app::Owner;

// Shared state that the fixture registers with the shell. state_only reaches it through a
// shared_ptr parameter, and the counter is atomic so that bodies on different threads could raise
// it.
struct Counter {
    std::atomic<int> calls = 0;
};
// No state of this type is registered anywhere in these tests, so a command asking for it gets the
// "state not managed" rejection.
struct NeverRegistered {};

// A record argument with its own reader.
struct Note {
    std::string id;
    int32_t page = 0;
    std::optional<std::string> title;

    // The field calls chain on one reader, and finish() hands back either the filled record or the
    // reader's error. The name given to the reader shows up in messages such as "expected struct
    // Note". An absent title is accepted because its target is optional, while an absent id gives
    // "missing field `id`".
    static core::Result<Note> from_json(const core::Json& json) {
        core::RecordReader reader(json, "Note");
        Note out;
        reader.field("id", out.id).field("page", out.page).field("title", out.title);
        return reader.finish(std::move(out));
    }
};

// Parameters with sources of their own (below): a ticket made out to the sending window, and an
// office that never issues one.
struct Ticket {
    std::string holder;
};
struct ClosedOffice {};
// Counts how often a Ticket was obtained, across all tests in the process, so a test that checks
// it must reset it first. It is atomic because async_ticket_for obtains its ticket on a worker
// thread.
std::atomic<int> tickets_issued = 0;

}  // namespace

namespace app {

// The specialisation must be visible before the first bind_command that uses a Ticket parameter,
// which is why it stands between the two halves of the unnamed namespace.
template <>
struct ParamSource<Ticket> {
    static core::Result<Ticket> obtain(platform::CommandMessage& message) {
        // Raised on entry, so the counter records that the source was asked, whether or not the
        // body runs later.
        ++tickets_issued;
        return Ticket{message.window.label()};
    }
};

// A source that refuses. Its text becomes the whole rejection, without the "invalid args" prefix
// that argument errors carry.
template <>
struct ParamSource<ClosedOffice> {
    static core::Result<ClosedOffice> obtain(platform::CommandMessage& /*message*/) {
        return core::fail("The ticket office is closed");
    }
};

}  // namespace app

namespace {

std::string echo_text(std::string text) { return text; }
std::string join_two(std::string first, const std::string& second) { return first + "+" + second; }
// An absent key and an explicit null both arrive here as an empty optional and go back as null.
std::optional<std::string> optional_text(std::optional<std::string> note) { return note; }
int32_t int32_arg(int32_t value) { return value; }
uint16_t uint16_arg(uint16_t value) { return value; }
uint64_t uint64_arg(uint64_t value) { return value; }
// Widening to double makes the rounding visible: 0.1 is read as the nearest float and comes back
// as 0.10000000149011612.
double float32_arg(float value) { return static_cast<double>(value); }
double float64_arg(double value) { return value; }
std::vector<uint8_t> bytes_arg(std::vector<uint8_t> data) { return data; }
std::vector<int32_t> list_arg(std::vector<int32_t> values) { return values; }
// Returns only the top-level names, sorted so that the expected reply does not depend on the map's
// order. {"b":1,"a":{"c":2}} gives ["a","b"].
std::vector<std::string> object_arg(const core::JsonObject& members) {
    std::vector<std::string> names;
    for (const auto& [name, value] : members) names.push_back(name);
    std::ranges::sort(names);
    return names;
}
core::Json json_arg(core::Json value) { return value; }
// Folds the three fields into one text so a single comparison covers them, with "-" for a missing
// title: id "n1", page 2 and no title give "n1@2:-".
std::string record_arg(Note note) { return note.id + "@" + std::to_string(note.page) + ":" + note.title.value_or("-"); }
// Returns the count after adding one, so the first call on a fresh fixture answers 1. A second
// state_only row in the table would have to expect 2.
int state_only(std::shared_ptr<Counter> state) { return ++state->calls; }
int missing_state(std::shared_ptr<NeverRegistered> /*state*/) { return 0; }
// Both parameters come from the call's surroundings, not from its arguments, so it even works when
// the arguments are an empty array.
core::Json sender(platform::Window window, platform::AppHandle app) {
    return core::Json::array({window.label(), std::filesystem::is_directory(*app.data_dir())});
}
// Bound twice below, once per kind, to show where a body runs: on the UI thread for kSync and off
// it for kAsync.
bool on_ui(platform::AppHandle app) { return app.shell().on_ui_thread(); }
void nothing() {}
// The quotes and the dash check that an error text reaches the caller unchanged.
core::Result<int> fails() { return core::fail("Disk full: \"notes.json\" — nothing written"); }
core::Result<void> fails_void() { return core::fail("Failed to delete file"); }
// The byte 0xFF cannot occur in UTF-8. It follows the four bytes of "bad ", hence index 4 in the
// expected rejection. The body itself succeeds; the failure comes from turning its result into a
// reply.
std::string bad_text() { return "bad \xff byte"; }
int throws() { throw std::runtime_error("boom"); }
std::string empty_key(std::string value) { return value; }
std::string ticket_for(std::string text, Ticket ticket) { return text + "@" + ticket.holder; }
// The order of the parameters is the point: the refusing source stands first, so neither the
// ticket nor the text may be touched after it.
int closed_first(ClosedOffice /*office*/, Ticket /*ticket*/, std::string /*text*/) { return 0; }
bool data_folder_of_app(platform::AppHandle app, platform::DataFolder data) { return data.path == *app.data_dir(); }
// Takes a pooled connection and the data folder as separate sources and checks that both lead to
// the same store file.
bool store_in_data_folder(db::PooledConnection conn, const platform::DataFolder& data) {
    return conn->path() == db::store_file(data.path).string();
}

// The trailing strings are keys for the parameters read from the arguments, in parameter order.
// Window, app handle, ticket and data folder parameters take none. The state commands do name one,
// which serves as the field name in the "state not managed" text. Several bodies are bound under a
// second name as kAsync, so both paths can be held to the same replies.
std::vector<app::CommandEntry> test_commands() {
    return {
        bind_command<&echo_text>("echo_text", Owner::AppShell, kSync, "text"),
        bind_command<&join_two>("join_two", Owner::AppShell, kSync, "first", "second"),
        bind_command<&optional_text>("optional_text", Owner::AppShell, kSync, "note"),
        bind_command<&int32_arg>("int32_arg", Owner::AppShell, kSync, "value"),
        bind_command<&uint16_arg>("uint16_arg", Owner::AppShell, kSync, "value"),
        bind_command<&uint64_arg>("uint64_arg", Owner::AppShell, kSync, "value"),
        bind_command<&float32_arg>("float32_arg", Owner::AppShell, kSync, "value"),
        bind_command<&float64_arg>("float64_arg", Owner::AppShell, kSync, "value"),
        bind_command<&bytes_arg>("bytes_arg", Owner::AppShell, kSync, "data"),
        bind_command<&list_arg>("list_arg", Owner::AppShell, kSync, "values"),
        bind_command<&object_arg>("object_arg", Owner::AppShell, kSync, "members"),
        bind_command<&json_arg>("json_arg", Owner::AppShell, kSync, "value"),
        bind_command<&record_arg>("record_arg", Owner::AppShell, kSync, "record"),
        bind_command<&state_only>("state_only", Owner::AppShell, kSync, "state"),
        bind_command<&missing_state>("missing_state", Owner::AppShell, kSync, "state"),
        bind_command<&sender>("sender", Owner::AppShell, kSync),
        bind_command<&on_ui>("on_ui_sync", Owner::AppShell, kSync),
        bind_command<&on_ui>("on_ui_async", Owner::AppShell, kAsync),
        bind_command<&nothing>("nothing", Owner::AppShell, kSync),
        bind_command<&fails>("fails", Owner::AppShell, kSync),
        bind_command<&fails_void>("fails_void", Owner::AppShell, kSync),
        bind_command<&bad_text>("bad_text", Owner::AppShell, kSync),
        bind_command<&throws>("throws", Owner::AppShell, kSync),
        bind_command<&echo_text>("async_text", Owner::AppShell, kAsync, "text"),
        bind_command<&join_two>("async_join", Owner::AppShell, kAsync, "first", "second"),
        bind_command<&fails>("async_fails", Owner::AppShell, kAsync),
        bind_command<&throws>("async_throws", Owner::AppShell, kAsync),
        bind_command<&empty_key>("empty_key", Owner::AppShell, kSync, ""),
        bind_command<&ticket_for>("ticket_for", Owner::AppShell, kSync, "text"),
        bind_command<&ticket_for>("async_ticket_for", Owner::AppShell, kAsync, "text"),
        bind_command<&closed_first>("closed_first", Owner::AppShell, kSync, "text"),
        bind_command<&data_folder_of_app>("data_folder_of_app", Owner::AppShell, kSync),
        bind_command<&store_in_data_folder>("store_in_data_folder", Owner::AppShell, kAsync),
    };
}

class DispatcherTest : public ::testing::Test {
protected:
    // The app is built with the test commands instead of the product's, and the counter is
    // registered before any call. A fresh fixture per test means the count starts from zero.
    DispatcherTest() : app_(test_commands()) { app_.shell().states().emplace<Counter>(); }

    testkit::TestApp app_;
};

struct Case {
    const char* command;
    const char* args;      // JSON text
    // The prefix picks the branch in the test below. What follows "ok " is parsed as JSON, while
    // what follows "err " is compared as plain text, blanks included.
    const char* expected;  // "ok <JSON>" or "err <rejection text>"
};

// One table for the dispatcher's edge cases.
const Case kCases[] = {
    // Names: exact bytes only.
    {"", "{}", "err command  not found"},
    {"Echo_text", R"({"text":"hi"})", "err command Echo_text not found"},
    {" echo_text", R"({"text":"hi"})", "err command  echo_text not found"},
    {"echo_text ", R"({"text":"hi"})", "err command echo_text  not found"},
    {"echo_text", R"({"text":"hi","licenseKey":"ignored"})", R"(ok "hi")"},

    // Required versus optional, null versus absent.
    {"echo_text", "{}", "err invalid args `text` for command `echo_text`: command echo_text missing required key text"},
    {"echo_text", R"({"Text":"hi"})", "err invalid args `text` for command `echo_text`: command echo_text missing required key text"},
    {"echo_text", R"({"text":null})", "err invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
    {"optional_text", "{}", "ok null"},
    {"optional_text", R"({"note":null})", "ok null"},
    {"optional_text", R"({"note":"x"})", R"(ok "x")"},
    {"optional_text", R"({"note":5})", "err invalid args `note` for command `optional_text`: invalid type: integer `5`, expected a string"},

    // Integers: no fraction or exponent, range checked.
    {"int32_arg", R"({"value":-2147483648})", "ok -2147483648"},
    {"int32_arg", R"({"value":2.0})", "err invalid args `value` for command `int32_arg`: invalid type: floating point `2.0`, expected int32"},
    {"int32_arg", R"({"value":1e3})", "err invalid args `value` for command `int32_arg`: invalid type: floating point `1000.0`, expected int32"},
    {"int32_arg", R"({"value":3000000000})", "err invalid args `value` for command `int32_arg`: invalid value: integer `3000000000`, expected int32"},
    {"int32_arg", R"({"value":"5"})", R"(err invalid args `value` for command `int32_arg`: invalid type: string "5", expected int32)"},
    {"uint16_arg", R"({"value":65536})", "err invalid args `value` for command `uint16_arg`: invalid value: integer `65536`, expected uint16"},
    {"uint16_arg", R"({"value":-1})", "err invalid args `value` for command `uint16_arg`: invalid value: integer `-1`, expected uint16"},
    {"uint64_arg", R"({"value":18446744073709551615})", "ok 18446744073709551615"},

    // Floats take any number; float32 the nearest one.
    {"float32_arg", R"({"value":3})", "ok 3.0"},
    {"float32_arg", R"({"value":0.1})", "ok 0.10000000149011612"},
    {"float64_arg", R"({"value":true})", "err invalid args `value` for command `float64_arg`: invalid type: boolean `true`, expected float64"},

    // Bytes: an array of integers 0..255.
    {"bytes_arg", R"({"data":[0,7,255]})", "ok [0,7,255]"},
    {"bytes_arg", R"({"data":[]})", "ok []"},
    {"bytes_arg", R"({"data":[1,256]})", "err invalid args `data` for command `bytes_arg`: invalid value: integer `256`, expected a byte from 0 to 255"},
    {"bytes_arg", R"({"data":[-1]})", "err invalid args `data` for command `bytes_arg`: invalid value: integer `-1`, expected a byte from 0 to 255"},
    {"bytes_arg", R"({"data":[1.5]})", "err invalid args `data` for command `bytes_arg`: invalid type: floating point `1.5`, expected a byte from 0 to 255"},
    {"bytes_arg", R"({"data":"AAE="})", R"(err invalid args `data` for command `bytes_arg`: invalid type: string "AAE=", expected a sequence of bytes)"},

    // Lists, objects, any JSON.
    {"list_arg", R"({"values":[3,1]})", "ok [3,1]"},
    {"list_arg", R"({"values":[1,"2"]})", R"(err invalid args `values` for command `list_arg`: invalid type: string "2", expected int32)"},
    {"list_arg", R"({"values":{}})", "err invalid args `values` for command `list_arg`: invalid type: map, expected a sequence"},
    {"object_arg", R"({"members":{"b":1,"a":{"c":2}}})", R"(ok ["a","b"])"},
    {"object_arg", R"({"members":[]})", "err invalid args `members` for command `object_arg`: invalid type: sequence, expected a map"},
    {"json_arg", R"({"value":null})", "ok null"},
    {"json_arg", "{}", "err invalid args `value` for command `json_arg`: command json_arg missing required key value"},

    // Records: their own reader's messages as the detail.
    {"record_arg", R"({"record":{"id":"n1","page":2}})", R"(ok "n1@2:-")"},
    {"record_arg", R"({"record":{"id":"n1","page":2,"title":"T"}})", R"(ok "n1@2:T")"},
    {"record_arg", R"({"record":{"page":2}})", "err invalid args `record` for command `record_arg`: missing field `id`"},
    {"record_arg", R"({"record":{"id":"n1","page":2.5}})", "err invalid args `record` for command `record_arg`: invalid type: floating point `2.5`, expected int32"},
    {"record_arg", R"({"record":"n1"})", R"(err invalid args `record` for command `record_arg`: invalid type: string "n1", expected struct Note)"},

    // Only the first failing parameter is reported.
    {"join_two", "{}", "err invalid args `first` for command `join_two`: command join_two missing required key first"},
    {"join_two", R"({"first":"a"})", "err invalid args `second` for command `join_two`: command join_two missing required key second"},
    {"join_two", R"({"first":1,"second":2})", "err invalid args `first` for command `join_two`: invalid type: integer `1`, expected a string"},
    {"join_two", R"({"first":"a","second":"b"})", R"(ok "a+b")"},

    // States, the app handle and the sending window take no argument.
    {"state_only", R"({"licenseKey":"x"})", "ok 1"},
    {"missing_state", "{}", "err state not managed for field `state` on command `missing_state`; it must be registered when the shell is built"},
    {"sender", "[]", R"(ok ["main",true])"},
    {"on_ui_sync", "{}", "ok true"},
    {"on_ui_async", "{}", "ok false"},

    // Sources take no key and are obtained in parameter order; a refusing source's text rejects the
    // call and later parameters are not obtained (the missing "text" goes unreported).
    {"ticket_for", R"({"text":"hi"})", R"(ok "hi@main")"},
    {"async_ticket_for", R"({"text":"hi"})", R"(ok "hi@main")"},
    {"ticket_for", "{}", "err invalid args `text` for command `ticket_for`: command ticket_for missing required key text"},
    {"closed_first", "{}", "err The ticket office is closed"},
    {"data_folder_of_app", "{}", "ok true"},
    {"store_in_data_folder", "{}", "ok true"},

    // Outcomes.
    {"nothing", "{}", "ok null"},
    {"fails", "{}", R"(err Disk full: "notes.json" — nothing written)"},
    {"fails_void", "{}", "err Failed to delete file"},
    {"bad_text", "{}", "err invalid UTF-8 byte at index 4: 0xFF"},
    {"throws", "{}", "err Internal error: boom"},

    // Asynchronous entries: the same texts, from the task.
    {"async_text", R"({"text":"hi"})", R"(ok "hi")"},
    {"async_text", "{}", "err invalid args `text` for command `async_text`: command async_text missing required key text"},
    {"async_join", R"({"first":"a"})", "err invalid args `second` for command `async_join`: command async_join missing required key second"},
    {"async_fails", "{}", R"(err Disk full: "notes.json" — nothing written)"},
    {"async_throws", "{}", "err Internal error: boom"},

    // A required argument declared without a key.
    {"empty_key", R"({"":"x"})", "err invalid args `` for command `empty_key`: command empty_key has an argument with no name with a non-optional value"},
};

TEST_F(DispatcherTest, AnswersEachCaseOfTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // The arguments are parsed first, so a typing mistake in a table row stops the test with
        // the parser's message and is not mistaken for a dispatcher reply.
        const core::Result<core::Json> args = core::parse_json(c.args);
        ASSERT_TRUE(args) << args.error();
        const core::Result<core::Json> reply = app_.invoke(c.command, *args);
        const std::string_view expected = c.expected;
        if (expected.starts_with("ok ")) {
            ASSERT_TRUE(reply) << reply.error();
            // Both sides are compared as JSON values, so spacing in the expected text does not
            // matter. substr(3) drops "ok ", and substr(4) below drops "err ". For the empty name,
            // "err command  not found" leaves "command  not found" with both blanks kept.
            EXPECT_EQ(*reply, *core::parse_json(expected.substr(3)));
        } else {
            ASSERT_FALSE(reply) << reply->dump();
            EXPECT_EQ(reply.error(), expected.substr(4));
        }
    }
}

TEST_F(DispatcherTest, ObtainsNoSourceAfterAParameterThatFailed) {
    // Rows of the table test also obtain tickets, so the count must start from zero here whatever
    // ran earlier in the process.
    tickets_issued = 0;
    // ticket_for reads its text before its ticket, so the missing text must stop it before a
    // ticket is issued. closed_first covers the other way to stop, a source that refuses.
    EXPECT_EQ(app_.invoke("ticket_for", core::Json::object()).error(),
              "invalid args `text` for command `ticket_for`: command ticket_for missing required key text");
    EXPECT_EQ(app_.invoke("closed_first", core::Json::object()).error(), "The ticket office is closed");
    EXPECT_EQ(tickets_issued, 0);
    // The successful call shows that the zero above was not just a counter that does not move.
    EXPECT_EQ(*app_.invoke("ticket_for", core::Json{{"text", "x"}}), "x@main");
    EXPECT_EQ(tickets_issued, 1);
}

// The data folder and store connection sources when there is no data folder to be had: each
// rejects with its own text, the connection with get_connection's error exactly.
TEST(DispatcherSources, RejectWithTheirOwnTextsWhenTheDataFolderCannotBeResolved) {
    // A relative path is refused by the data folder lookup, which makes every source that depends
    // on it fail without touching a real folder.
    const testkit::ScopedEnv relative("DOZEZAVIV_DATA_DIR", "relative/data");
    // Connections pooled by earlier tests in this process could otherwise answer without resolving
    // the folder again. The pool is cleared once more at the end, so nothing from this test
    // carries over.
    db::clear_process_pool();
    // The expected error is taken from get_connection itself, and the command's reply is compared
    // with it further down. The literal text is checked only here.
    const core::Result<db::PooledConnection> expected = db::get_connection();
    ASSERT_FALSE(expected);
    EXPECT_EQ(expected.error(), "Failed to resolve app data dir: DOZEZAVIV_DATA_DIR must be an absolute path");

    // The shell and the dispatcher are both given this runtime, so it is declared first and
    // destroyed last.
    core::Runtime runtime(core::RuntimeOptions{});
    platform::HeadlessShell shell(runtime);
    const app::Dispatcher dispatcher(test_commands(), runtime);
    // Turns the callback into a blocking call: get() waits until the reply is set. The same helper
    // therefore serves the synchronous folder command and the store command, whose reply comes
    // from a task.
    const auto call = [&](const char* name) {
        std::promise<platform::ReplyValue> replied;
        std::future<platform::ReplyValue> reply = replied.get_future();
        dispatcher.dispatch(
            platform::CommandMessage{name, core::Json::object(), shell.window("main")},
            platform::Reply([&replied](platform::ReplyValue value) { replied.set_value(std::move(value)); }));
        return reply.get();
    };
    const platform::ReplyValue folder = call("data_folder_of_app");
    EXPECT_FALSE(folder.ok);
    // The reply carries JSON text, not a bare string, so the quotes belong to the expected value.
    // The store check below uses dump() to get the same quoting and escaping.
    EXPECT_EQ(folder.json, R"("Failed to get app data directory")");
    const platform::ReplyValue store = call("store_in_data_folder");
    EXPECT_FALSE(store.ok);
    EXPECT_EQ(store.json, core::Json(expected.error()).dump());
    db::clear_process_pool();
}

TEST_F(DispatcherTest, LogsTheTextOfAnExceptionThatEscapesABody) {
    // The command body runs on a worker thread, so the forwarder may be called from there while
    // the list belongs to the test thread.
    std::mutex mutex;
    std::vector<std::string> errors;
    core::log::set_forwarder([&](core::log::Level level, std::string_view, std::string_view message) {
        const std::lock_guard lock(mutex);
        if (level == core::log::Level::Error) errors.emplace_back(message);
    });
    // The check on the list follows directly after this call, so the error must be logged before
    // the reply is delivered. Reversing those two steps in the dispatcher would make this test
    // unreliable.
    EXPECT_EQ(app_.invoke("async_throws", core::Json::object()).error(), "Internal error: boom");
    // The forwarder holds references to the mutex and the list, so it must be removed before they
    // go out of scope.
    core::log::set_forwarder(nullptr);
    const std::lock_guard lock(mutex);
    // Exactly one error is expected: a second log line for the same exception, or an unrelated
    // error during the call, fails here. The message must hold both the command's name and the
    // exception's text.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("async_throws"), std::string::npos);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);
}

// An asynchronous entry reads its arguments in its task: the dispatcher returns first, and the
// rejection arrives afterwards from a worker thread.
TEST(DispatcherAsync, ReportsArgumentErrorsFromTheTaskAfterDispatchReturned) {
    core::RuntimeOptions options;
    options.core_threads = 1;
    // The upper limit matters as much as the core count. With room for a second thread, the
    // runtime could run the command's task while the first one is blocked.
    options.max_threads = 1;
    core::Runtime runtime(options);
    platform::HeadlessShell shell(runtime);
    const app::Dispatcher dispatcher(test_commands(), runtime);

    // Hold the runtime's only thread so the task cannot start yet.
    std::latch release(1);
    // This must be queued before the dispatch below, so that it occupies the thread first and the
    // command's task has to wait behind it.
    runtime.spawn_detached([&release] { release.wait(); });

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<platform::ReplyValue> reply;
    std::thread::id replied_on;
    // The argument "second" is missing, yet dispatch must return without reporting it, since
    // reading arguments is left to the task.
    dispatcher.dispatch(platform::CommandMessage{"async_join", core::Json{{"first", "a"}}, shell.window("main")},
                        platform::Reply([&](platform::ReplyValue value) {
                            // The lock covers the reply and the thread id together, so the test
                            // thread sees both or neither.
                            const std::lock_guard lock(mutex);
                            reply = std::move(value);
                            replied_on = std::this_thread::get_id();
                            arrived.notify_all();
                        }));
    {
        const std::lock_guard lock(mutex);
        // While the latch is closed the task cannot run, so a reply present at this point could
        // only have come from the dispatcher itself. The lock is released before the latch opens,
        // because the reply callback needs it.
        EXPECT_FALSE(reply) << "the dispatcher returned after the task had replied";
    }
    release.count_down();

    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so a reply that arrives between opening the latch
    // and this wait is not missed. The time limit turns a lost reply into a failure instead of a
    // hang.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return reply.has_value(); }));
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json,
              "\"invalid args `second` for command `async_join`: command async_join missing required key second\"");
    // The id was recorded inside the callback. If it matched the test thread, the rejection would
    // have been delivered by the caller and not by the task.
    EXPECT_NE(replied_on, std::this_thread::get_id());
}

}  // namespace
