/*
 * Holds the records as function-local statics, each built once on first use, and the stop that
 * empties them. The stop hands the server to a detached thread and then clears the other records
 * under their own locks, so it returns without waiting for requests.
 */
#include "handlers/speech/tts_state.h"

#include <thread>

#include "net/server_core.h"

namespace handlers::speech {

TtsServerState& tts_server_state() {
    static TtsServerState state;
    return state;
}

TtsEngineSlot& tts_engine_slot() {
    static TtsEngineSlot slot;
    return slot;
}

TtsVoiceCache& tts_voice_cache() {
    static TtsVoiceCache cache;
    return cache;
}

void stop_tts_server_body() {
    TtsServerState& state = tts_server_state();
    {
        std::unique_ptr<net::Server> server;
        std::lock_guard lock(state.server_mutex);
        server = std::move(state.server);
        if (server) {
            std::promise<void> stopped;
            // Published before the thread starts, and fulfilled only after the server is
            // destroyed.
            state.last_stop = stopped.get_future().share();
            std::thread([server = std::move(server), stopped = std::move(stopped)]() mutable {
                server->stop();
                server.reset();
                stopped.set_value();
            }).detach();
        }
    }
    {
        std::lock_guard lock(state.base_url_mutex);
        state.base_url.reset();
    }
    tts_engine_slot().set(nullptr);
    tts_voice_cache().clear();
}

}  // namespace handlers::speech
