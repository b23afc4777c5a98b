-- Scopes chat messages by account key. Runs once per store: the column and the indexes cannot be
-- added twice.

ALTER TABLE chat_messages ADD COLUMN license_key TEXT NOT NULL DEFAULT '';

CREATE INDEX idx_chat_messages_license_group ON chat_messages(license_key, group_id);
CREATE INDEX idx_chat_messages_license_created ON chat_messages(license_key, created_at);
