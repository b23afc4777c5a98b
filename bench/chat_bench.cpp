// Saving a conversation: the whole `save_chat_history` command on a 200-message chat (owner
// rewrite, file written atomically under its lock, one `llm_chat` row per message) beside writing
// the same bytes with core::write_file_atomic alone. The command's progress lines go to standard
// error here, so that the table stays readable (run with 2>/dev/null).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bench_app.h"
#include "bench_main.h"
#include "core/atomic_file.h"
#include "core/logging.h"
#include "handlers/chat/chat_record.h"
#include "main/headless_app.h"

namespace {

handlers::chat::ChatHistory two_hundred_messages() {
    handlers::chat::ChatHistory history{.id = "bench-chat",
                                        .user_id = "current_user",
                                        .title = "Benchmark",
                                        .created_at = 1,
                                        .updated_at = 2,
                                        .type_field = "openai",
                                        .model = "model-a"};
    for (int i = 0; i < 200; ++i) {
        history.messages.push_back({.id = "m" + std::to_string(i),
                                    .user_id = "current_user",
                                    .content = std::string(400, static_cast<char>('a' + i % 26)),
                                    .role = i % 2 == 0 ? "user" : "assistant",
                                    .created_at = 1000 + i,
                                    .model = "model-a"});
    }
    return history;
}

void BM_SaveChatHistory(benchmark::State& state) {
    core::log::set_console_to_stderr(true);
    app::HeadlessApp& application = bench::headless_app();
    const core::Json args{{"history", handlers::chat::chat_history_to_value(two_hundred_messages())}};
    for (auto _ : state) {
        core::Result<core::Json> saved = application.invoke("save_chat_history", args);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SaveChatHistory)->UseRealTime();

void BM_WriteSameBytesAtomically(benchmark::State& state) {
    bench::TempFolder folder;
    const std::string text = handlers::chat::serialize_chat_history(two_hundred_messages());
    const std::filesystem::path path = folder.path() / "bench-chat.json";
    for (auto _ : state) {
        if (!core::write_file_atomic(path, text)) {
            state.SkipWithError("the atomic write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteSameBytesAtomically)->UseRealTime();

}  // namespace

DZ_BENCH_ANCHOR(BM_SaveChatHistory, BM_WriteSameBytesAtomically);
