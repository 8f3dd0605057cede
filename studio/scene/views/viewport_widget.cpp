/*
 * Keeps five views in one stack and switches between them by page number. The show operations hand
 * their data to a view and then call showPage, which changes the stack's index and runs
 * syncButtons; clicks on the view buttons reach showPage through onViewButton. Button states are
 * derived from the stack's current page, so a page change must go through showPage or the bar
 * falls out of step. The measure button also depends on the image view having a picture, which is
 * why that view's load signals run syncButtons too.
 */
#include "scene/views/viewport_widget.h"

#include "scene/views/image_2d_view.h"
#include "scene/views/map_widget.h"
#include "scene/views/placeholder_widget.h"
#include "scene/views/scene_3d_widget.h"
#include "scene/views/tiles_3d_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* makeViewButton(QWidget* parent, const QString& text, int width)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(width, 28);
    return button;
}

} // namespace

ViewportWidget::ViewportWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(400, 300);

    // The views get this widget as parent, which deletes them; the member pointers only refer to
    // them.
    m_placeholder = new PlaceholderWidget(
        QStringLiteral("暂无数据\n导入影像后点击左侧影像预览；完成重建后点击左侧成果查看"), this);
    m_scene3d = new Scene3DWidget(this);
    m_imageView = new Image2DView(this);
    m_mapWidget = new MapWidget(this);
    m_tiles = new Tiles3DView(this);
    m_placeholder->setObjectName(QStringLiteral("viewPlaceholder"));
    m_scene3d->setObjectName(QStringLiteral("viewScene3d"));
    m_imageView->setObjectName(QStringLiteral("viewImage2d"));
    m_mapWidget->setObjectName(QStringLiteral("viewMap"));
    m_tiles->setObjectName(QStringLiteral("viewTiles3d"));

    m_stack = new QStackedLayout;
    // The order here is the page number: the first widget becomes index 0, so the list must follow
    // the Page enum. Swapping two entries would make showPage bring up the wrong view. The casts
    // give the list one element type.
    for (QWidget* page : {static_cast<QWidget*>(m_placeholder), static_cast<QWidget*>(m_scene3d),
                          static_cast<QWidget*>(m_imageView), static_cast<QWidget*>(m_mapWidget),
                          static_cast<QWidget*>(m_tiles)})
        m_stack->addWidget(page);

    // Signal connected to signal: the views' reports are passed on unchanged, so users of this
    // widget need not know the views.
    connect(m_tiles, &Tiles3DView::statsChanged, this, &ViewportWidget::tilesStatsUpdated);
    connect(m_scene3d, &Scene3DWidget::photoPicked, this, &ViewportWidget::photoPicked);

    m_button3d = makeViewButton(this, QStringLiteral("3D"), 44);
    m_button2d = makeViewButton(this, QStringLiteral("2D"), 44);
    m_buttonMap = makeViewButton(this, QStringLiteral("地图"), 52);
    m_buttonMeasure = makeViewButton(this, QStringLiteral("量测"), 52);
    m_button3d->setObjectName(QStringLiteral("view3dButton"));
    m_button2d->setObjectName(QStringLiteral("view2dButton"));
    m_buttonMap->setObjectName(QStringLiteral("viewMapButton"));
    m_buttonMeasure->setObjectName(QStringLiteral("viewMeasureButton"));
    // Matches the stack's first page, the placeholder, which syncButtons also counts under 3D; the
    // constructor does not call syncButtons itself.
    m_button3d->setChecked(true);

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // Ids 2 and 3 equal kImagePage and kMapPage, and onViewButton passes them on as page numbers.
    // Id 1 is only a button id, since 3D stands for more than one page.
    group->addButton(m_button3d, 1);
    group->addButton(m_button2d, 2);
    group->addButton(m_buttonMap, 3);
    // idClicked comes from clicks and not from setChecked, so the changes syncButtons makes cannot
    // lead back into showPage.
    connect(group, &QButtonGroup::idClicked, this, &ViewportWidget::onViewButton);
    // The measure button stays out of the exclusive group, as it is an on/off switch for the image
    // page and must not uncheck the view buttons.
    connect(m_buttonMeasure, &QToolButton::toggled, this, &ViewportWidget::onMeasureToggled);

    connect(m_imageView, &Image2DView::measureUpdated, this, &ViewportWidget::measureUpdated);
    // The picture arrives from the pool after showOrtho: measuring is offered once it is there.
    connect(m_imageView, &Image2DView::loaded, this, &ViewportWidget::syncButtons);
    connect(m_imageView, &Image2DView::loadFailed, this, &ViewportWidget::syncButtons);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(6);
    barLayout->addStretch();
    barLayout->addWidget(m_buttonMeasure);
    barLayout->addSpacing(10);
    barLayout->addWidget(m_button3d);
    barLayout->addWidget(m_button2d);
    barLayout->addWidget(m_buttonMap);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // The stack was created without a parent; adding it here hands it to the column layout.
    // Stretch 1 gives it the height the bar leaves over.
    layout->addLayout(m_stack, 1);

    m_buttonMeasure->hide();
}

ViewportWidget::~ViewportWidget() = default;

int ViewportWidget::currentPage() const
{
    return m_stack->currentIndex();
}

void ViewportWidget::showPage(int page)
{
    m_stack->setCurrentIndex(page);
    // Needed even when the page stays the same: a click may have changed the checked button, and
    // syncButtons sets it back from the stack's index.
    syncButtons();
}

void ViewportWidget::syncButtons()
{
    const int page = m_stack->currentIndex();
    // The group is exclusive: unchecking the checked button needs it lifted for a moment.
    auto* group = m_button3d->group();
    group->setExclusive(false);
    m_button3d->setChecked(page == kPlaceholderPage || page == kScenePage || page == kTilesPage);
    m_button2d->setChecked(page == kImagePage);
    m_buttonMap->setChecked(page == kMapPage);
    group->setExclusive(true);
    // Hiding the button does not uncheck it, so no toggled signal is sent and its state is still
    // there when it shows again.
    m_buttonMeasure->setVisible(page == kImagePage && m_imageView->hasImage());
}

void ViewportWidget::showAtScene(const scene::AtScene& atScene)
{
    m_scene3d->setAtScene(atScene);
    showPage(kScenePage);
}

void ViewportWidget::showMesh(const scene::MeshData& mesh)
{
    m_scene3d->setMesh(mesh);
    showPage(kScenePage);
}

void ViewportWidget::showPointCloud(const scene::PointCloudData& cloud)
{
    m_scene3d->setPointCloud(cloud);
    showPage(kScenePage);
}

void ViewportWidget::showOrtho(const QString& path, double metresPerPixel)
{
    m_imageView->loadImage(path, metresPerPixel);
    showPage(kImagePage);
}

bool ViewportWidget::showTileset(const QString& path)
{
    // On failure the current page and the buttons stay as they were.
    if (!m_tiles->loadTileset(path))
        return false;
    showPage(kTilesPage);
    return true;
}

void ViewportWidget::onViewButton(int id)
{
    // 3D goes to the tiles page while the tiles view has a tileset, otherwise to the scene page,
    // also when the placeholder was showing. Ids other than 1 to 3 do nothing.
    if (id == 1)
        showPage(m_tiles->hasTileset() ? kTilesPage : kScenePage);
    else if (id == 2 || id == 3)
        showPage(id);
}

void ViewportWidget::onMeasureToggled(bool checked)
{
    m_imageView->setMeasureEnabled(checked);
}
