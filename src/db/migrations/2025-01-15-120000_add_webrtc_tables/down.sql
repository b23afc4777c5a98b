-- Removes the WebRTC tables.
DROP TABLE IF EXISTS webrtc_connections;
DROP TABLE IF EXISTS webrtc_sessions;
