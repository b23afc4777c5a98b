-- Records of WebRTC sessions and the signalling messages of their connections.

CREATE TABLE IF NOT EXISTS webrtc_sessions (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    peer_id TEXT,
    room_id TEXT,
    status TEXT DEFAULT 'active',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS webrtc_connections (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    connection_type TEXT, -- 'offer', 'answer' or 'ice-candidate'
    connection_data TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (session_id) REFERENCES webrtc_sessions(id)
);
