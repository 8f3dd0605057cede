/*
 * Packs a tile's four fields into one 64-bit word and hashes that word for use as a QHash key.
 */
#include "scene/views/map_tile_key.h"

quint64 foldMapTileKey(const MapTileKey& key)
{
    const quint64 z = quint32(key.z);
    const quint64 source = quint32(key.source);
    const quint64 x = quint32(key.x);
    const quint64 y = quint32(key.y);
    return ((((z ^ (source << 6)) << 26) ^ x) << 26) ^ y;
}

size_t qHash(const MapTileKey& key, size_t seed) noexcept
{
    return ::qHash(foldMapTileKey(key), seed);
}
