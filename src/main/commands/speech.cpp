// Speech's commands, in list order: speech to text (settings, models, downloads, transcription),
// text to speech (synthesis, the speech server, models and voices) and voice activity.
#include "handlers/speech/stt_models.h"
#include "handlers/speech/stt_transcribe.h"
#include "handlers/speech/tts_models.h"
#include "handlers/speech/tts_server.h"
#include "handlers/speech/tts_speech.h"
#include "handlers/speech/vad.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Returns the speech bindings as a new vector. Recognition, synthesis and voice activity have
// separate headers but share one namespace, so a single alias covers the whole list, and two
// handlers with the same name in different headers would meet in that one namespace. Building the
// table loads no model and starts no server.
std::vector<CommandEntry> speech_commands() {
    namespace sp = handlers::speech;
    // The download commands take different arguments: download_parakeet_model has url and
    // filename, download_tts_model has base, core and voices, and download_tts_cuda_backend has
    // only tag. delete_parakeet_model uses filename, the same argument name as its download. For
    // voice activity, threshold goes with each vad_process_frame call, while vad_init and
    // vad_reset take no arguments.
    return {
        command<&sp::parakeet_stt_status>("parakeet_stt_status"),
        command<&sp::parakeet_transcribe>("parakeet_transcribe", "wavBase64"),
        command<&sp::get_stt_config>("get_stt_config"),
        command<&sp::save_stt_config>("save_stt_config", "config"),
        command<&sp::get_parakeet_models_dir>("get_parakeet_models_dir"),
        command<&sp::list_parakeet_models>("list_parakeet_models"),
        command<&sp::delete_parakeet_model>("delete_parakeet_model", "filename"),
        command<&sp::get_parakeet_catalog>("get_parakeet_catalog"),
        command<&sp::download_parakeet_model>("download_parakeet_model", "url", "filename"),
        command<&sp::tts_speak>("tts_speak", "text", "voice", "language", "speed"),
        command<&sp::start_tts_server>("start_tts_server", "host", "port"),
        command<&sp::stop_tts_server>("stop_tts_server"),
        command<&sp::tts_server_status>("tts_server_status"),
        command<&sp::list_tts_voices>("list_tts_voices"),
        command<&sp::get_tts_models_dir>("get_tts_models_dir"),
        command<&sp::set_tts_models_dir>("set_tts_models_dir", "path"),
        command<&sp::get_tts_catalog>("get_tts_catalog"),
        command<&sp::download_tts_model>("download_tts_model", "base", "core", "voices"),
        command<&sp::tts_cuda_status>("tts_cuda_status"),
        command<&sp::download_tts_cuda_backend>("download_tts_cuda_backend", "tag"),
        command<&sp::remove_tts_cuda_backend>("remove_tts_cuda_backend"),
        command<&sp::vad_init>("vad_init"),
        command<&sp::vad_reset>("vad_reset"),
        command<&sp::vad_process_frame>("vad_process_frame", "frame", "threshold"),
    };
}

}  // namespace app
