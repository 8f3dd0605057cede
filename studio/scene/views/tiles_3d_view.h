#pragma once
// The 3D Tiles streaming view: selects, loads and draws the tiles a frame needs.

#include <QOpenGLWidget>
#include <QString>

class Tiles3DView : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit Tiles3DView(QWidget* parent = nullptr);
    ~Tiles3DView() override;

    // Replaces the shown tileset; false when the file yields no tree.
    bool loadTileset(const QString& path);
    // A root tile is loaded.
    bool hasTileset() const;

signals:
    // "瓦片：%1 已载 / %2 加载中"
    void statsChanged(const QString& text);
};
