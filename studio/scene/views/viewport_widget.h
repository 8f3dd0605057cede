#pragma once
// One project's view area: the placeholder, 3D scene, photograph, map and 3D Tiles pages under a
// bar of view buttons. Everything that loads a page goes through the show* operations, which
// also bring the page forward and keep the buttons in step.

#include "scene/at_scene.h"
#include "scene/mesh_data.h"
#include "scene/point_cloud_data.h"

#include <QString>
#include <QWidget>

class Image2DView;
class MapWidget;
class PlaceholderWidget;
class QStackedLayout;
class QToolButton;
class Scene3DWidget;
class Tiles3DView;

class ViewportWidget : public QWidget
{
    Q_OBJECT
public:
    // Page numbers of the stack.
    enum Page { kPlaceholderPage = 0, kScenePage = 1, kImagePage = 2, kMapPage = 3, kTilesPage = 4 };

    explicit ViewportWidget(QWidget* parent = nullptr);
    ~ViewportWidget() override;

    void showPage(int page);
    void showAtScene(const scene::AtScene& atScene);
    void showMesh(const scene::MeshData& mesh);
    void showPointCloud(const scene::PointCloudData& cloud);
    void showOrtho(const QString& path, double metresPerPixel);
    bool showTileset(const QString& path);

    Image2DView* imageView() const { return m_imageView; }
    MapWidget* mapWidget() const { return m_mapWidget; }
    int currentPage() const;

signals:
    void measureUpdated(const QString& text);
    void tilesStatsUpdated(const QString& text);
    void photoPicked(const QString& imagePath);

private:
    void onViewButton(int id);
    void onMeasureToggled(bool checked);
    void syncButtons();

    PlaceholderWidget* m_placeholder = nullptr;
    Scene3DWidget* m_scene3d = nullptr;
    Tiles3DView* m_tiles = nullptr;
    Image2DView* m_imageView = nullptr;
    MapWidget* m_mapWidget = nullptr;
    QStackedLayout* m_stack = nullptr;
    QToolButton* m_button3d = nullptr;
    QToolButton* m_button2d = nullptr;
    QToolButton* m_buttonMap = nullptr;
    QToolButton* m_buttonMeasure = nullptr;
};
