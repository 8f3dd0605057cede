#pragma once
// The streaming view's tile bookkeeping without any GL: it owns the tile tree, picks each
// frame's tiles by frustum and screen-space error, asks its loader for at most six loads at a
// time, adopts their results under a generation counter, and keeps the GPU byte count below
// 768 MiB by evicting the tiles drawn longest ago (never one drawn in the current frame).
//
// Nested tilesets are followed at most kMaxTilesetNesting files deep, and a tileset already on
// the path from the root is never loaded again (its node fails, with a message); the walk
// stops kMaxWalkDepth tiles below the root. Culling and screen-space error are worked out in
// double, relative to the eye, so tiles far from the origin (earth-centred coordinates) are
// judged as exactly as those near it.
//
// The loader does the work the selection must not know about: running a load on the pool and
// freeing a tile's GPU objects. A test hands in a fake one and finishes loads by hand.

#include "scene/tile_node.h"

#include <QHash>
#include <QList>
#include <QMatrix4x4>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

namespace tiles {

// Identifies one started load. A result is adopted only while its ticket is still live: the
// generation has not moved on and the node has not been dropped by a nested-tileset merge.
struct LoadTicket {
    TileNode* node = nullptr;
    std::int64_t generation = 0;
    std::uint64_t serial = 0;
};

class TileLoader
{
public:
    virtual ~TileLoader();
    // Start reading `path` in the background (a nested tileset when `nested`), and hand the
    // result back through finishContent / finishTileset with the same ticket.
    virtual void startLoad(const LoadTicket& ticket, const QString& path, bool nested) = 0;
    // The tile's GPU objects must go now; `node` may be about to be deleted, so only its address
    // may be used.
    virtual void releaseGpu(TileNode* node) = 0;
};

// What the view's frame gives the selection.
struct FrameInputs {
    // Projection x view with the eye moved to the origin: it carries no large translation, so
    // single precision loses nothing of it. A world point p is seen at eyeRelativeMvp x (p - eye).
    QMatrix4x4 eyeRelativeMvp;
    std::array<double, 3> eye{0, 0, 0};
    double viewportHeightPx = 0;  // widget height x device pixel ratio

    // The frame of an eye at `eye` looking at `target` with `up`, through `projection`.
    static FrameInputs lookingAt(const QMatrix4x4& projection, const std::array<double, 3>& eye,
                                 const std::array<double, 3>& target, const QVector3D& up, double viewportHeightPx);
};

// Centre and radius a view frames a tree on.
struct FramingSphere {
    std::array<float, 3> centre{0, 0, 0};
    float radius = 0;
};

enum class LoadOutcome {
    Dropped,  // another generation, or the node no longer exists: nothing changed
    Failed,   // the node is now Failed
    Loaded,   // content held, waiting for upload
    Merged,   // a nested tileset replaced the node's content and children
};

class TileSelection
{
public:
    static constexpr int kMaxLoadsInFlight = 6;
    static constexpr double kMaxScreenSpaceError = 16;        // device pixels; strictly above refines
    static constexpr std::int64_t kGpuBudgetBytes = 805306368; // 768 MiB
    static constexpr double kHalfFieldOfViewDeg = 25;
    static constexpr int kMaxTilesetNesting = 16;  // tileset files on one path, the root's included
    static constexpr int kMaxWalkDepth = 256;      // tiles on one path from the root


    explicit TileSelection(TileLoader* loader);
    ~TileSelection();
    TileSelection(const TileSelection&) = delete;
    TileSelection& operator=(const TileSelection&) = delete;

    // Drops the old tree (its GPU data released through the loader) and takes `root`, which may
    // be null. Raises the generation; loads of the old tree still count in inFlight until they
    // finish and are then dropped.
    // `rootFile` is the tileset file the tree was read from (absolute), so a nested tileset that
    // names it again is recognised.
    void setRoot(std::unique_ptr<TileNode> root, const QString& rootFile = QString());
    TileNode* root() const { return m_root.get(); }

    // The root's box, or its first child's when the root has a zero box and children.
    static FramingSphere framingSphere(const TileNode& root);

    // One frame: counts it, takes the frustum from the MVP, forgets the previous frame's drawn
    // set and returns the render list in drawing order.
    QList<TileNode*> selectFrame(const FrameInputs& frame);

    // Loads start between frames too. Each selection remembers, in its order, the tiles it
    // wanted while six loads were running; a finished load makes room for the next of them.
    // A camera move runs the selection for the new view at once (no frame is counted, nothing
    // is drawn), and so does a merged nested tileset for the view of the last selection.
    void requestLoads(const FrameInputs& frame);
    void requestLoadsAgain();
    int startWaitingLoads();
    int waitingLoads() const { return int(m_waitingSet.size()); }

    double screenSpaceError(const TileNode& node) const;
    static void extractFrustumPlanes(const QMatrix4x4& mvp, double planes[6][4]);

    // The view uploaded a Loaded tile: its CPU copy goes, its bytes count from now on.
    void adoptUpload(TileNode* node, std::int64_t bytes);
    bool isOnGpu(TileNode* node) const { return m_gpuBytesByTile.contains(node); }
    // The tile is drawn in the current frame: stamped and kept from eviction.
    void markDrawn(TileNode* node);

    // Evicts least recently drawn tiles while above the budget; returns how many went.
    int evictTiles();
    void evictTile(TileNode* node);
    void releaseAllTiles();

    LoadOutcome finishContent(const LoadTicket& ticket, TileMesh mesh);
    LoadOutcome finishTileset(const LoadTicket& ticket, std::shared_ptr<TileNode> nestedRoot);

    int inFlight() const { return m_inFlight; }
    int loadedCount() const { return m_loadedCount; }
    std::int64_t gpuBytes() const { return m_gpuBytes; }
    std::int64_t frameCounter() const { return m_frameCounter; }
    std::int64_t generation() const { return m_generation; }
    // Tiles drawn in the current frame (stamped with its number).
    int drawnThisFrame() const { return m_drawnThisFrame; }
    bool isDrawnThisFrame(const TileNode* node) const { return node->lastUsedFrame == m_frameCounter && m_frameCounter > 0; }

    // "瓦片：%1 已载 / %2 加载中"
    QString statsText() const;
    // Why tiles were given up since the last call (a nested tileset that loops or nests too
    // deep), for the log.
    QStringList takeMessages();

private:
    bool selectTiles(TileNode* node, QList<TileNode*>& out, int depth);
    bool selectNode(TileNode* node, QList<TileNode*>& out, int depth);
    bool refuseNested(TileNode* node);
    bool outsideFrustum(const TileNode& node) const;
    void requestContent(TileNode* node);
    bool adoptTicket(const LoadTicket& ticket);
    void forgetSubtree(TileNode* node);
    void takeInputs(const FrameInputs& frame);

    TileLoader* m_loader;
    std::unique_ptr<TileNode> m_root;
    QHash<TileNode*, std::int64_t> m_gpuBytesByTile;
    std::int64_t m_gpuBytes = 0;
    int m_inFlight = 0;
    int m_loadedCount = 0;
    std::int64_t m_frameCounter = 0;
    std::int64_t m_generation = 0;
    std::uint64_t m_nextSerial = 0;
    QHash<TileNode*, std::uint64_t> m_liveLoads;
    double m_frustumPlanes[6][4] = {};
    std::array<double, 3> m_eye{0, 0, 0};
    // The tileset file each merged node (and the root) was read from, and those on the path of
    // the walk right now.
    QHash<const TileNode*, QStringList> m_tilesetFileOf;
    QStringList m_tilesetPath;
    QStringList m_messages;
    double m_viewportHeightPx = 0;
    FrameInputs m_lastInputs;
    bool m_hasInputs = false;
    // Wanted while no slot was free, in selection order; the set says which are still waiting.
    QList<TileNode*> m_waiting;
    qsizetype m_waitingHead = 0;
    QSet<TileNode*> m_waitingSet;
    int m_drawnThisFrame = 0;
};

} // namespace tiles
