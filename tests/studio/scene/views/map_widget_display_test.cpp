// The map page on a real display, as the main window uses it: markers given while the page is
// hidden are fitted when the page is first shown at its real size, with the same GCJ-02 shift as
// the drawing, and a base map that cannot be fetched says so.
#include "scene/views/map_widget.h"
#include "scene/views/viewport_widget.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// A flight of 6 x 5 photographs over about 200 x 150 m, inside China so the Gaode source shifts it.
QList<scene::LatLon> smallSite()
{
    QList<scene::LatLon> markers;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 6; ++col)
            markers.append(scene::LatLon{30.5 + row * 0.0003375, 114.3 + col * 0.0004166, true});
    return markers;
}

bool isMarkerPixel(QRgb p)
{
    return qBlue(p) > 170 && qGreen(p) > 140 && qRed(p) < 130;
}

bool isNotePixel(QRgb p)
{
    return qRed(p) > 110 && std::abs(qRed(p) - qGreen(p)) < 16 && std::abs(qGreen(p) - qBlue(p)) < 16;
}

TEST(MapPage, MarkersGivenWhileHiddenFillTheViewWhenShown)
{
    // Offline: every base tile fails at once.
    QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    s.setValue("map/gaodeImageryHost", "http://127.0.0.%1:1");
    s.setValue("map/gaodeRoadHost", "http://127.0.0.%1:1");
    s.setValue("map/osmHost", "http://127.0.0.1:1");
    s.sync();

    auto host = std::make_unique<ViewportWidget>();
    MapWidget* map = host->mapWidget();
    ASSERT_EQ(map->findChild<QComboBox*>("mapSourceCombo")->currentIndex(), 0);  // Gaode imagery, shifted
    // The project's photographs arrive before the window is ever shown.
    map->setMarkers(smallSite());

    host->resize(1200, 800);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    host->showPage(ViewportWidget::kMapPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->isVisible() && map->width() > 1000; }, 10000));

    const auto markerBox = [&] {
        const QImage image = map->grab().toImage();
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (isMarkerPixel(image.pixel(x, y)))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    QRect box = markerBox();
    map->grab().save(testing_support::buildDir() + "/map_page_small_site.png");
    // The whole site is on screen and spans most of the view, not a dot on a world map.
    ASSERT_FALSE(box.isEmpty()) << "zoom " << map->zoom();
    EXPECT_GT(std::max(box.width() / double(map->width()), box.height() / double(map->height())), 0.4)
        << box.width() << " x " << box.height() << " at zoom " << map->zoom();
    EXPECT_GE(box.left(), 0);
    EXPECT_LT(box.right(), map->width());
    EXPECT_GT(map->zoom(), 15);

    // No tile could be fetched: a note says so over the dark map.
    const bool noted = QTest::qWaitFor([&] {
        const QImage image = map->grab().toImage();
        int lit = 0;
        for (int y = 40; y < 80; ++y)
            for (int x = map->width() / 4; x < map->width() * 3 / 4; ++x)
                lit += isNotePixel(image.pixel(x, y)) ? 1 : 0;
        return lit > 30;
    }, 20000);
    map->grab().save(testing_support::buildDir() + "/map_page_offline.png");
    EXPECT_TRUE(noted);
}

} // namespace
