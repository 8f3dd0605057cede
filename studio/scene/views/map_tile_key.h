#pragma once
// Identifies one tile in the map's memory cache: zoom, column, row and source (0, 1, 2 the
// base maps; 100 DOM, 101 DSM of the project's own pyramid).

#include <QHashFunctions>
#include <QtGlobal>

struct MapTileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    int source = 0;

    friend bool operator==(const MapTileKey& a, const MapTileKey& b)
    {
        return a.z == b.z && a.x == b.x && a.y == b.y && a.source == b.source;
    }
    friend bool operator!=(const MapTileKey& a, const MapTileKey& b) { return !(a == b); }
};

// The four fields folded into 64 bits, 26 bits each for x and y above the zoom and source. The
// fold is unsigned: a zoom shifted up by 52 bits does not fit a signed word.
quint64 foldMapTileKey(const MapTileKey& key);

size_t qHash(const MapTileKey& key, size_t seed = 0) noexcept;
