-- The first schema: the canvas catalogue, the asset and image library, the installation row,
-- local profiles, generated images and chat copies. Every table is created only when missing.

CREATE TABLE IF NOT EXISTS assets (
    id TEXT PRIMARY KEY,
    type TEXT,
    sub_type TEXT,
    path TEXT,
    name TEXT,
    is_folder TEXT,
    parent_id TEXT,
    extension TEXT,
    is_system TEXT,
    downloaded TEXT,
    font_preview_path TEXT,
    meta TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS bucket_list (
    id TEXT,
    name TEXT NOT NULL,
    path TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS collections (
    id TEXT,
    name TEXT
);

CREATE TABLE IF NOT EXISTS components (
    id TEXT
);

CREATE TABLE IF NOT EXISTS custom_projects (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT,
    sheet TEXT,
    orientation TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS element (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS elems (
    id TEXT,
    name TEXT,
    thumbnail TEXT
);

CREATE TABLE IF NOT EXISTS generated_images (
    id TEXT,
    prompt TEXT,
    url TEXT,
    model TEXT
);

CREATE TABLE IF NOT EXISTS grids (
    id TEXT,
    total TEXT,
    user_id TEXT
);

CREATE TABLE IF NOT EXISTS grids_per_task (
    id TEXT,
    type TEXT,
    amount TEXT
);

CREATE TABLE IF NOT EXISTS images (
    id TEXT,
    parent_id TEXT,
    path TEXT,
    name TEXT,
    entry_type TEXT,
    inserted_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS llm_chat (
    id TEXT,
    question TEXT,
    answer TEXT,
    model TEXT
);

CREATE TABLE IF NOT EXISTS models (
    id TEXT,
    path TEXT,
    url TEXT,
    name TEXT,
    extension TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS open_project (
    id TEXT,
    project_id TEXT NOT NULL,
    name TEXT NOT NULL,
    is_loaded BOOLEAN,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS pages (
    id TEXT,
    page_no INTEGER NOT NULL,
    parent_id TEXT,
    thumbnail TEXT,
    color TEXT,
    selected BOOLEAN,
    sheet TEXT,
    orientation TEXT
);

CREATE TABLE IF NOT EXISTS projects (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT,
    sheet TEXT,
    orientation TEXT,
    initial BOOLEAN,
    user_id TEXT,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS system (
    id TEXT,
    machine_id TEXT,
    version TEXT,
    verified TEXT,
    preference TEXT,
    initial TEXT,
    email TEXT,
    password TEXT,
    license_key TEXT
);

CREATE TABLE IF NOT EXISTS template_bundles (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS templatemodel (
    id TEXT,
    data TEXT NOT NULL,
    inserted_at TIMESTAMP,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS templates (
    id TEXT,
    name TEXT NOT NULL,
    thumbnail TEXT NOT NULL,
    sheet TEXT,
    orientation TEXT
);

CREATE TABLE IF NOT EXISTS users (
    id TEXT,
    name TEXT,
    pin TEXT,
    gender TEXT,
    profile TEXT,
    is_admin TEXT,
    is_logged_in TEXT
);
