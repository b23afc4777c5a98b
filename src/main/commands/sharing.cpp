// Local network and peer sharing's commands, in list order: podcast sharing, the Wi-Fi upload
// server, the peer node, the cloud share, note scanning, file sharing, the WebRTC ICE servers.
#include "handlers/cloud_share/cloud_share.h"
#include "handlers/file_share/file_share.h"
#include "handlers/note_scan/note_scan.h"
#include "handlers/peerlink/receive.h"
#include "handlers/webrtc/ice_servers.h"
#include "handlers/wifi/wifi_server.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Returns the sharing bindings as a new vector and starts no server or peer node by doing so; each
// of those begins with its own start command. The Wi-Fi server, the cloud share and the file share
// server each have a matching stop command here, whereas the peer node has only
// start_peerlink_node in this table.
std::vector<CommandEntry> sharing_commands() {
    namespace wifi = handlers::wifi;
    namespace note_scan = handlers::note_scan;
    namespace file_share = handlers::file_share;
    // share_podcast_folder comes from file_share but stands first, apart from that namespace's
    // other entries, because position follows the list and not the namespace. Lifetimes are named
    // differently by command: start_cloud_share takes ttlSeconds,
    // generate_cloudflare_turn_credentials takes ttl. After note_scan_open takes a task,
    // note_scan_result and note_scan_close both name their scan by token.
    return {
        command<&file_share::share_podcast_folder>("share_podcast_folder", "folderPath", "currentFile"),
        command<&wifi::start_wifi_server>("start_wifi_server"),
        command<&wifi::stop_wifi_server>("stop_wifi_server"),
        command<&wifi::get_transfers>("get_transfers"),
        command<&wifi::get_wifi_server_address>("get_wifi_server_address"),
        command<&handlers::peerlink::start_peerlink_node>("start_peerlink_node"),
        command<&handlers::cloud_share::start_cloud_share>("start_cloud_share", "owner", "ttlSeconds", "acceptKinds"),
        command<&handlers::cloud_share::stop_cloud_share>("stop_cloud_share"),
        command<&note_scan::note_scan_open>("note_scan_open", "task"),
        command<&note_scan::note_scan_result>("note_scan_result", "token", "status", "correct", "feedback", "score"),
        command<&note_scan::note_scan_close>("note_scan_close", "token"),
        command<&file_share::start_file_share_server>("start_file_share_server"),
        command<&file_share::share_file>("share_file", "filePath"),
        command<&file_share::stop_file_share_server>("stop_file_share_server"),
        command<&handlers::webrtc::generate_cloudflare_turn_credentials>("generate_cloudflare_turn_credentials", "ttl"),
        command<&handlers::webrtc::test_turn_connectivity>("test_turn_connectivity"),
        command<&handlers::webrtc::get_fallback_ice_servers>("get_fallback_ice_servers"),
    };
}

}  // namespace app
