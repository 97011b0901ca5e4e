// Item-data roles shared by the catalogue models and views.
#pragma once

// A row's object: its group (group rows) or its look or preset (item rows).
constexpr int kCatalogueObjectRole = 257;
// A row's shown name.
constexpr int kCatalogueNameRole = 256;
