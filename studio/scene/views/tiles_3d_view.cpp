#include "scene/views/tiles_3d_view.h"

Tiles3DView::Tiles3DView(QWidget* parent) : QOpenGLWidget(parent) {}
Tiles3DView::~Tiles3DView() = default;
bool Tiles3DView::loadTileset(const QString&) { return false; }
bool Tiles3DView::hasTileset() const { return false; }
