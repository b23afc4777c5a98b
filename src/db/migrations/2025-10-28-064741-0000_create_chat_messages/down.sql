-- Removes chat_messages.
DROP INDEX IF EXISTS idx_chat_messages_group_created;
DROP INDEX IF EXISTS idx_chat_messages_created_at;
DROP INDEX IF EXISTS idx_chat_messages_group_id;
DROP TABLE IF EXISTS chat_messages;
