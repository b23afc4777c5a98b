-- Rebuilds chat_messages without license_key, keeping its rows and its first three indexes.
DROP INDEX IF EXISTS idx_chat_messages_license_created;
DROP INDEX IF EXISTS idx_chat_messages_license_group;

CREATE TABLE chat_messages_without_license_key (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL,
    sender_id TEXT NOT NULL,
    sender_name TEXT NOT NULL,
    message_content TEXT NOT NULL,
    message_type TEXT NOT NULL DEFAULT 'text',
    file_data TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO chat_messages_without_license_key
    (id, group_id, sender_id, sender_name, message_content, message_type, file_data, created_at, updated_at)
SELECT id, group_id, sender_id, sender_name, message_content, message_type, file_data, created_at, updated_at
FROM chat_messages;

DROP TABLE chat_messages;
ALTER TABLE chat_messages_without_license_key RENAME TO chat_messages;

CREATE INDEX idx_chat_messages_group_id ON chat_messages(group_id);
CREATE INDEX idx_chat_messages_created_at ON chat_messages(created_at);
CREATE INDEX idx_chat_messages_group_created ON chat_messages(group_id, created_at);
