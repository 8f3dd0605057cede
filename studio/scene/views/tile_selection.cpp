/*
 * Walks a tile tree for the current eye, picks the tiles to draw and asks for the content it
 * lacks. A selection first stores the frustum planes and the eye, then recurses; wanted tiles
 * start loading or queue when the slots are full. Results come back with a ticket, checked before
 * the node is touched, because the node may have been deleted meanwhile. Uploads, evictions and
 * drawn tiles share a byte count and a frame stamp, so markDrawn has to run after selectFrame and
 * before evictTiles.
 */
#include "scene/views/tile_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tiles {

namespace {

float length3(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double length3d(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Gives one spelling per path, so that /a/b/../c.json and /a/c.json compare equal in the loop
// check.
QString cleanFile(const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Three zero half axes mean no box was given; a flat box with a single non-zero extent still
// counts.
bool hasBox(const TileNode& node)
{
    return node.halfAxes[0] != 0 || node.halfAxes[1] != 0 || node.halfAxes[2] != 0;
}

bool isDrawable(const TileNode& node)
{
    return node.state == TileState::Loaded || node.state == TileState::Uploaded;
}

} // namespace

TileLoader::~TileLoader() = default;

TileSelection::TileSelection(TileLoader* loader) : m_loader(loader) {}

TileSelection::~TileSelection() = default;

FrameInputs FrameInputs::lookingAt(const QMatrix4x4& projection, const std::array<double, 3>& eye,
                                   const std::array<double, 3>& target, const QVector3D& up, double viewportHeightPx)
{
    // The direction is the difference of two large numbers: taken in double, it is small and exact.
    const QVector3D towards(float(target[0] - eye[0]), float(target[1] - eye[1]), float(target[2] - eye[2]));
    QMatrix4x4 view;
    view.lookAt(QVector3D(0, 0, 0), towards, up);
    FrameInputs f;
    f.eyeRelativeMvp = projection * view;
    f.eye = eye;
    f.viewportHeightPx = viewportHeightPx;
    return f;
}

void TileSelection::setRoot(std::unique_ptr<TileNode> root, const QString& rootFile)
{
    // Has to come before the tree is destroyed: evicting reads each node's state and hands its
    // pointer to the loader.
    releaseAllTiles();
    m_root.reset();
    m_generation += 1;
    m_loadedCount = 0;
    // Loads of the old tree keep their slots until they finish; only their tickets die.
    m_liveLoads.clear();
    m_waiting.clear();
    m_waitingHead = 0;
    m_waitingSet.clear();
    m_drawnThisFrame = 0;
    m_tilesetFileOf.clear();
    m_root = std::move(root);
    if (m_root && !rootFile.isEmpty())
        m_tilesetFileOf.insert(m_root.get(), {cleanFile(rootFile)});
}

FramingSphere TileSelection::framingSphere(const TileNode& root)
{
    const TileNode* framed = &root;
    if (!hasBox(root) && !root.children.empty())
        framed = root.children.front().get();
    FramingSphere sphere;
    for (int i = 0; i < 3; ++i)
        sphere.centre[i] = framed->centre[i];
    // The radius is the box's half diagonal, so the sphere encloses it: half axes 3, 4, 12 give
    // 13.
    sphere.radius = length3(framed->halfAxes);
    return sphere;
}

void TileSelection::extractFrustumPlanes(const QMatrix4x4& mvp, double planes[6][4])
{
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            r[i][k] = mvp(i, k);
    for (int i = 0; i < 6; ++i) {
        // Each plane is the matrix's last row plus or minus one of the first three, positive on
        // the inner side. For i = 3 that is row 1 with sign -1, so w - y >= 0, the top plane.
        const int row = i / 2;
        const double sign = i % 2 == 0 ? 1 : -1;
        double p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = r[3][k] + sign * r[row][k];
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A normal of almost no length is copied undivided, which avoids a division by zero.
        for (int k = 0; k < 4; ++k)
            planes[i][k] = len > 1e-6 ? p[k] / len : p[k];
    }
}

void TileSelection::takeInputs(const FrameInputs& frame)
{
    extractFrustumPlanes(frame.eyeRelativeMvp, m_frustumPlanes);
    m_eye = frame.eye;
    m_viewportHeightPx = frame.viewportHeightPx;
    m_lastInputs = frame;
    m_hasInputs = true;
    // What waits is what this selection wants; the last one's wishes are out of date.
    m_waiting.clear();
    m_waitingHead = 0;
    m_waitingSet.clear();
}

QList<TileNode*> TileSelection::selectFrame(const FrameInputs& frame)
{
    // Raising the counter is what makes every earlier drawn stamp stale, so it goes together with
    // zeroing m_drawnThisFrame.
    m_frameCounter += 1;
    takeInputs(frame);
    m_drawnThisFrame = 0;
    m_tilesetPath.clear();
    QList<TileNode*> list;
    if (m_root)
        selectTiles(m_root.get(), list, 0);
    return list;
}

void TileSelection::requestLoads(const FrameInputs& frame)
{
    takeInputs(frame);
    m_tilesetPath.clear();
    // The list is thrown away; the walk is run for the loads it requests. The frame counter stays
    // put, so tiles drawn in the current frame keep their protection from eviction.
    QList<TileNode*> unused;
    if (m_root)
        selectTiles(m_root.get(), unused, 0);
}

void TileSelection::requestLoadsAgain()
{
    if (m_hasInputs)
        requestLoads(m_lastInputs);
}

int TileSelection::startWaitingLoads()
{
    int started = 0;
    while (m_inFlight < kMaxLoadsInFlight && m_waitingHead < m_waiting.size()) {
        TileNode* node = m_waiting[m_waitingHead++];
        // A node no longer in the set was dropped with its subtree; its address is not used.
        if (!m_waitingSet.remove(node))
            continue;
        // requestContent does nothing for a node that is no longer Unloaded, so the change in
        // m_inFlight tells whether a load really started.
        const int before = m_inFlight;
        requestContent(node);
        started += m_inFlight - before;
    }
    if (m_waitingHead >= m_waiting.size()) {
        m_waiting.clear();
        m_waitingHead = 0;
    }
    return started;
}

double TileSelection::screenSpaceError(const TileNode& node) const
{
    if (node.geometricError <= 0)
        return 0;
    const double toCentre[3] = {node.centre[0] - m_eye[0], node.centre[1] - m_eye[1], node.centre[2] - m_eye[2]};
    const double half[3] = {node.halfAxes[0], node.halfAxes[1], node.halfAxes[2]};
    // Distance to the sphere around the box, not to its centre. It is floored at 0.1 below, so an
    // eye inside the sphere gets a large but finite error. With 1000 px, geometric error 10 and
    // distance 100 the result is about 107 px, well above 16, so the tile refines.
    const double dist = length3d(toCentre) - length3d(half);
    static const double kTwoTanHalfFov = 2 * std::tan(kHalfFieldOfViewDeg * M_PI / 180);
    return m_viewportHeightPx * node.geometricError / (kTwoTanHalfFov * std::max(dist, 0.1));
}

bool TileSelection::outsideFrustum(const TileNode& node) const
{
    if (!hasBox(node))
        return false;
    // The planes are those of the eye-relative frame: the box centre is taken relative to the eye.
    const double c[3] = {node.centre[0] - m_eye[0], node.centre[1] - m_eye[1], node.centre[2] - m_eye[2]};
    const float* h = node.halfAxes;
    for (const double* p : m_frustumPlanes) {
        // How far the box extends along the plane's normal. With normal (1,0,0) and half axes
        // (2,1,1) it is 2: a centre 3 behind the plane is culled, one 1 behind is kept. A box that
        // straddles a plane is therefore never dropped.
        const double reach = std::abs(p[0]) * h[0] + std::abs(p[1]) * h[1] + std::abs(p[2]) * h[2];
        if (p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] < -reach)
            return true;
    }
    return false;
}

// True when the node's subtree needs nothing more to be drawn as wanted.
bool TileSelection::selectTiles(TileNode* node, QList<TileNode*>& out, int depth)
{
    // Below the deepest walk nothing is drawn or asked for; the walk's own stack stays bounded.
    if (depth >= kMaxWalkDepth)
        return true;
    const auto file = m_tilesetFileOf.constFind(node);
    const bool entersFile = file != m_tilesetFileOf.constEnd();
    const qsizetype mark = m_tilesetPath.size();
    // Appended before the node is judged, so refuseNested sees this node's own files as well as
    // its ancestors'. The resize afterwards takes them off again, so siblings don't see them.
    if (entersFile)
        m_tilesetPath.append(file.value());
    const bool resolved = selectNode(node, out, depth);
    m_tilesetPath.resize(mark);
    return resolved;
}

// A nested tileset already on the path would load itself again below itself for ever, and one
// nested too deep is as good as such a loop: either fails instead of growing the tree.
bool TileSelection::refuseNested(TileNode* node)
{
    // The root's file counts when it was given: with 16 files on the path, a seventeenth is
    // refused.
    const QString file = cleanFile(node->contentPath);
    QString why;
    if (m_tilesetPath.contains(file))
        why = QStringLiteral("瓦片集嵌套成环，已跳过：%1").arg(QDir::toNativeSeparators(file));
    else if (m_tilesetPath.size() >= kMaxTilesetNesting)
        why = QStringLiteral("瓦片集嵌套超过 %1 层，已跳过：%2").arg(kMaxTilesetNesting).arg(QDir::toNativeSeparators(file));
    if (why.isEmpty())
        return false;
    // Failed is final here, since requestContent starts Unloaded nodes only; the message is thus
    // logged once per node.
    node->state = TileState::Failed;
    m_messages.append(why);
    return true;
}

bool TileSelection::selectNode(TileNode* node, QList<TileNode*>& out, int depth)
{
    // Out of view counts as resolved, otherwise an unseen child would keep its visible siblings
    // from replacing the parent.
    if (outsideFrustum(*node))
        return true;

    if (node->nestedTileset) {
        if (node->state == TileState::Failed)
            return true;
        if (node->state == TileState::Unloaded && refuseNested(node))
            return true;
        // While the tileset is loading this call does nothing, and false keeps a replaced ancestor
        // on screen.
        requestContent(node);
        return false;
    }

    const bool hasContent = !node->contentPath.isEmpty();
    const bool refine = !node->children.empty() && screenSpaceError(*node) > kMaxScreenSpaceError;

    // Additive refinement draws the parent along with its children, so children that are ready can
    // be shown without waiting for the rest.
    if (node->refineAdd) {
        bool resolved = true;
        if (hasContent) {
            if (isDrawable(*node)) {
                out.append(node);
            } else if (node->state != TileState::Failed) {
                requestContent(node);
                resolved = false;
            }
        }
        if (refine)
            for (const auto& child : node->children)
                resolved = selectTiles(child.get(), out, depth + 1) && resolved;
        return resolved;
    }

    if (refine) {
        // The children's tiles go straight into the list and are cut off again unless all of
        // them resolved; their loads stay asked for, and the parent stands in until then.
        const qsizetype mark = out.size();
        bool allResolved = true;
        // The recursive call stands left of && so that it runs even after a sibling failed to
        // resolve; swapped, the later children would not be asked for.
        for (const auto& child : node->children)
            allResolved = selectTiles(child.get(), out, depth + 1) && allResolved;
        if (allResolved)
            return true;
        out.resize(mark);
    }

    // An empty leaf has nothing to show and is done. An empty node with children can't stand in
    // for them, so false passes the task to an ancestor.
    if (!hasContent)
        return node->children.empty();
    if (isDrawable(*node)) {
        out.append(node);
        return true;
    }
    // A failed tile leaves a gap but counts as resolved, so it doesn't hold its siblings at the
    // coarse level for good.
    if (node->state == TileState::Failed)
        return true;
    requestContent(node);
    return false;
}

void TileSelection::requestContent(TileNode* node)
{
    if (node->state != TileState::Unloaded || node->contentPath.isEmpty())
        return;
    if (m_inFlight >= kMaxLoadsInFlight) {
        // The walk may want the same node again before a slot frees; the set keeps it from being
        // queued twice.
        if (!m_waitingSet.contains(node)) {
            m_waitingSet.insert(node);
            m_waiting.append(node);
        }
        return;
    }
    node->state = TileState::Loading;
    // Slot, state and live ticket are recorded before startLoad, so a loader that finishes at once
    // finds its ticket valid.
    m_inFlight += 1;
    const LoadTicket ticket{node, m_generation, ++m_nextSerial};
    m_liveLoads.insert(node, ticket.serial);
    if (m_loader)
        m_loader->startLoad(ticket, node->contentPath, node->nestedTileset);
}

bool TileSelection::adoptTicket(const LoadTicket& ticket)
{
    // The slot is given back even for a stale ticket, so each started load must be reported
    // exactly once.
    m_inFlight -= 1;
    if (ticket.generation != m_generation)
        return false;
    // The node pointer serves only as a key here, as it may dangle. The serial tells this load
    // from a later one on a new node at the same address.
    const auto it = m_liveLoads.constFind(ticket.node);
    if (it == m_liveLoads.constEnd() || it.value() != ticket.serial)
        return false;
    m_liveLoads.erase(it);
    return true;
}

LoadOutcome TileSelection::finishContent(const LoadTicket& ticket, TileMesh mesh)
{
    if (!adoptTicket(ticket))
        return LoadOutcome::Dropped;
    TileNode* node = ticket.node;
    if (mesh.isEmpty()) {
        node->state = TileState::Failed;
        return LoadOutcome::Failed;
    }
    node->mesh = std::move(mesh);
    node->state = TileState::Loaded;
    m_loadedCount += 1;
    return LoadOutcome::Loaded;
}

LoadOutcome TileSelection::finishTileset(const LoadTicket& ticket, std::shared_ptr<TileNode> nestedRoot)
{
    if (!adoptTicket(ticket))
        return LoadOutcome::Dropped;
    TileNode* node = ticket.node;
    if (!nestedRoot) {
        node->state = TileState::Failed;
        return LoadOutcome::Failed;
    }
    // Taken before contentPath is overwritten by the nested root's, which may name another
    // tileset.
    const QString file = cleanFile(node->contentPath);
    node->contentPath = nestedRoot->contentPath;
    node->nestedTileset = nestedRoot->nestedTileset;
    // Unloaded again, so the next selection can request the content just taken over.
    node->state = TileState::Unloaded;
    if (node->geometricError <= 0)
        node->geometricError = nestedRoot->geometricError;
    // The node's former children go with the merge: their GPU data, counts and running loads
    // are let go first so no pointer to them survives.
    for (const auto& child : node->children)
        forgetSubtree(child.get());
    node->children = std::move(nestedRoot->children);
    // A node that roots one file may root the next one too (its content was again a tileset).
    m_tilesetFileOf[node].append(file);
    return LoadOutcome::Merged;
}

void TileSelection::forgetSubtree(TileNode* node)
{
    for (const auto& child : node->children)
        forgetSubtree(child.get());
    if (const auto it = m_gpuBytesByTile.constFind(node); it != m_gpuBytesByTile.constEnd()) {
        if (m_loader)
            m_loader->releaseGpu(node);
        m_gpuBytes -= it.value();
        m_gpuBytesByTile.erase(it);
    }
    if (isDrawable(*node))
        m_loadedCount -= 1;
    // The load itself runs on and keeps its slot; without this entry its result is dropped on
    // arrival.
    m_liveLoads.remove(node);
    m_tilesetFileOf.remove(node);
    m_waitingSet.remove(node);
    if (isDrawnThisFrame(node))
        m_drawnThisFrame -= 1;
}

void TileSelection::adoptUpload(TileNode* node, std::int64_t bytes)
{
    // A repeated upload replaces the old figure: 10 MiB followed by 12 MiB adds 2 to the total,
    // not 12.
    if (const auto it = m_gpuBytesByTile.find(node); it != m_gpuBytesByTile.end()) {
        m_gpuBytes -= it.value();
        m_gpuBytesByTile.erase(it);
    }
    m_gpuBytes += bytes;
    m_gpuBytesByTile.insert(node, bytes);
    node->mesh = TileMesh();
    node->state = TileState::Uploaded;
}

void TileSelection::markDrawn(TileNode* node)
{
    if (isDrawnThisFrame(node))
        return;
    node->lastUsedFrame = m_frameCounter;
    m_drawnThisFrame += 1;
}

int TileSelection::evictTiles()
{
    if (m_gpuBytes <= kGpuBudgetBytes)
        return 0;
    // Gathered first because evictTile erases from the hash, which must not happen while iterating
    // over it. Tiles drawn this frame are left out, so the total may stay above the budget.
    QList<TileNode*> candidates;
    for (auto it = m_gpuBytesByTile.cbegin(); it != m_gpuBytesByTile.cend(); ++it)
        if (!isDrawnThisFrame(it.key()))
            candidates.append(it.key());
    std::sort(candidates.begin(), candidates.end(),
              [](const TileNode* a, const TileNode* b) { return a->lastUsedFrame < b->lastUsedFrame; });
    int evicted = 0;
    for (TileNode* node : candidates) {
        // With a budget of 768 MiB, 800 in use and candidates of 20 each, two go (780, then 760)
        // and the third stays.
        if (m_gpuBytes <= kGpuBudgetBytes)
            break;
        evictTile(node);
        ++evicted;
    }
    return evicted;
}

void TileSelection::evictTile(TileNode* node)
{
    const auto it = m_gpuBytesByTile.constFind(node);
    if (it == m_gpuBytesByTile.constEnd())
        return;
    if (m_loader)
        m_loader->releaseGpu(node);
    m_gpuBytes -= it.value();
    m_gpuBytesByTile.erase(it);
    if (node->state == TileState::Uploaded) {
        // The CPU mesh went at upload, so the tile has to be loaded from its file again when next
        // wanted.
        node->state = TileState::Unloaded;
        m_loadedCount -= 1;
    }
}

void TileSelection::releaseAllTiles()
{
    // A copy of the keys, since each eviction removes one from the hash.
    const QList<TileNode*> keys = m_gpuBytesByTile.keys();
    for (TileNode* node : keys)
        evictTile(node);
}

QStringList TileSelection::takeMessages()
{
    // Leaves an empty list behind, so each message is handed out once.
    return std::exchange(m_messages, {});
}

QString TileSelection::statsText() const
{
    // The loading figure includes loads of a replaced tree until they finish.
    return QStringLiteral("瓦片：%1 已载 / %2 加载中").arg(m_loadedCount).arg(m_inFlight);
}

} // namespace tiles
