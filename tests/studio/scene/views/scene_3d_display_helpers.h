#pragma once
// Pieces the 3D view's display tests share: a shown view, its pixels judged by colour, simple
// meshes, and where a world point lands on screen.
#include "scene/views/scene_3d_widget.h"
#include "support/test_paths.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QVector4D>

#include <array>
#include <functional>

namespace views_test {

inline bool near(QRgb p, int r, int g, int b, int tolerance = 6)
{
    return std::abs(qRed(p) - r) <= tolerance && std::abs(qGreen(p) - g) <= tolerance && std::abs(qBlue(p) - b) <= tolerance;
}

// The clear colour (0.075, 0.09, 0.12).
inline bool isBackground(QRgb p)
{
    return near(p, 19, 23, 31, 2);
}

inline int countPixels(const QImage& image, const std::function<bool(QRgb)>& test, QRect area = {})
{
    if (area.isNull())
        area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

inline bool isFrustumColour(QRgb p)
{
    return near(p, 89, 191, 255, 12);
}

inline bool isLabelYellow(QRgb p)
{
    return qRed(p) > 180 && qGreen(p) > 140 && qBlue(p) < 90;
}

// A flat quad of two triangles on z = 0 spanning [x0, x1] x [y0, y1], normals up.
inline scene::MeshData flatQuad(float x0, float y0, float x1, float y1, const QString& texture = {})
{
    scene::MeshData mesh;
    scene::MeshPart part;
    part.texturePath = texture;
    auto v = [&part](float x, float y, float u, float w) { part.vertices << x << y << 0.f << 0.f << 0.f << 1.f << u << w; };
    v(x0, y0, 0, 0);
    v(x1, y0, 1, 0);
    v(x1, y1, 1, 1);
    v(x0, y0, 0, 0);
    v(x1, y1, 1, 1);
    v(x0, y1, 0, 1);
    mesh.parts << part;
    mesh.bboxMin[0] = x0;
    mesh.bboxMin[1] = y0;
    mesh.bboxMax[0] = x1;
    mesh.bboxMax[1] = y1;
    return mesh;
}

// Where a world point lands in the view's logical pixels.
inline QPoint screenPoint(const Scene3DWidget& view, float x, float y, float z)
{
    const QVector4D clip = view.viewProjection() * QVector4D(x, y, z, 1);
    return QPoint(int(std::lround(view.width() * (clip.x() / clip.w() * 0.5 + 0.5))),
                  int(std::lround(view.height() * (0.5 - clip.y() / clip.w() * 0.5))));
}

// The three numbers of "E ..  N ..  U .. m" at the end of a label.
inline std::array<double, 3> labelPosition(const QString& label)
{
    static const QRegularExpression re(QStringLiteral("E (-?[0-9.]+)  N (-?[0-9.]+)  U (-?[0-9.]+) m$"));
    const QRegularExpressionMatch m = re.match(label);
    if (!m.hasMatch())
        return {qQNaN(), qQNaN(), qQNaN()};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()};
}

// Keeps a frame in the build tree's "screenshots" folder for a person to look at.
inline void saveScreenshot(const QImage& frame, const QString& name)
{
    const QString root = testing_support::buildDir();
    if (root.isEmpty())
        return;
    QDir().mkpath(root + QStringLiteral("/screenshots"));
    frame.save(root + QStringLiteral("/screenshots/") + name + QStringLiteral(".png"));
}

// A left click, then the frame in which the pick runs.
inline QImage clickAndDraw(Scene3DWidget& view, const QPoint& pos)
{
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pos);
    return view.grabFramebuffer();
}

} // namespace views_test
