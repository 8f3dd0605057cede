#pragma once
// One tile of a 3D Tiles tree as the streaming view walks it: its axis-aligned box, error,
// refinement, content file and children, plus the load state the view moves it through.

#include "scene/tile_mesh.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tiles {

enum class TileState {
    Unloaded = 0,  // no content held (also after the view released it)
    Loading = 1,   // a background load of the content or nested tileset runs
    Loaded = 2,    // `mesh` holds the decoded content, waiting for upload
    Uploaded = 3,  // the content is on the GPU, the CPU copy released
    Failed = 4,    // the load gave nothing usable
};

struct TileNode {
    float centre[3] = {0, 0, 0};    // (0, 0, 0) without a usable box
    float halfAxes[3] = {0, 0, 0};  // >= 0; all 0 without a usable box (never culled)
    double geometricError = 0;
    QString contentPath;            // absolute and cleaned; empty without content
    bool nestedTileset = false;     // the content is another tileset file
    bool refineAdd = false;         // true: drawn together with the children; false: replaced
    std::vector<std::unique_ptr<TileNode>> children;
    TileState state = TileState::Unloaded;
    TileMesh mesh;
    std::int64_t lastUsedFrame = 0;
};

} // namespace tiles
