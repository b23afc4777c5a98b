-- Removes image_provider_selection.
DROP TABLE IF EXISTS image_provider_selection;
