/*
 * Builds the report's charts as SVG text, appending one shape after another to a string, so later
 * shapes cover earlier ones. The camera and residual charts first collect ground positions, let
 * fitPointsToCanvas derive scale and offsets, and then send each point through toCanvas. The
 * coverage map scales by the bounds stored in the statistics instead, and the histogram has fixed
 * margins. Empty input is turned away before any maximum is taken or any division is made.
 */
#include "report/report_charts.h"

#include "report/report_text.h"
#include "scene/image_path_key.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCanvasWidth = 560;
constexpr int kCanvasHeight = 420;
const char* const kFlightPalette[10] = {"#4c8dff", "#50fa7b", "#f1fa8c", "#ff79c6", "#8be9fd",
                                        "#ffb86c", "#bd93f9", "#ff5555", "#a6e22e", "#e6db74"};

QString f1(double v)
{
    return QString::number(v, 'f', 1);
}

// Qt's general notation with six significant digits.
QString g6(double v)
{
    return QStringLiteral("%1").arg(v, 0, 'g');
}

QString svgOpen(int width, int height)
{
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>")
        .arg(QString::number(width), QString::number(height));
}

QString background(int width, int height)
{
    return QStringLiteral("<rect width='%1' height='%2' fill='#1b1e24'/>").arg(QString::number(width), QString::number(height));
}

QString paletteColour(int group)
{
    return group < 0 ? QStringLiteral("#888") : QString::fromLatin1(kFlightPalette[group % 10]);
}

// Needs a fit that fitPointsToCanvas has filled. SVG y grows downwards, so the northing is
// subtracted from the height.
void toCanvas(const ChartFit& fit, double x, double y, double& px, double& py)
{
    px = (x - fit.minX) * fit.scale + fit.offsetX;
    py = fit.height - fit.offsetY - (y - fit.minY) * fit.scale;
}

} // namespace

QString colorRamp(double value)
{
    // std::clamp passes a NaN through, and converting that to int below would be undefined, so it
    // is replaced first.
    double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    int r, g, b;
    // The pieces meet at their borders, so the colour does not jump: at 0.33 both sides give about
    // (40,220,100), and at 0.66 about (240,220,40). The ramp starts at (40,90,220).
    if (v < 0.33) {
        const double t = v / 0.33;
        r = 40;
        g = int(90 + 130 * t);
        b = 220 - int(120 * t);
    } else if (v < 0.66) {
        const double t = (v - 0.33) / 0.33;
        r = int(40 + 200 * t);
        g = 220;
        b = 100 - int(60 * t);
    } else {
        r = 240;
        g = 220 - int((v - 0.66) / 0.34 * 160);
        b = 40;
    }
    return QStringLiteral("rgb(%1,%2,%3)").arg(QString::number(r), QString::number(g), QString::number(b));
}

bool fitPointsToCanvas(ChartFit& fit, const QList<QPointF>& points)
{
    if (points.isEmpty())
        return false;
    double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // A single point, or points on one line along an axis, would have a span of 0; the minimum of
    // 1 keeps the division below finite.
    const double spanX = std::max(1.0, maxX - minX);
    const double spanY = std::max(1.0, maxY - minY);
    fit.minX = minX;
    fit.minY = minY;
    // One scale serves both axes, so shapes keep their proportions, and the 48 leaves at least 24
    // pixels on each side. On a 560 by 420 canvas, spans of 1024 and 372 give min(0.5, 1) = 0.5,
    // with offsets of 24 and 117.
    fit.scale = std::min((fit.width - 48) / spanX, (fit.height - 48) / spanY);
    fit.offsetX = (fit.width - fit.scale * spanX) * 0.5;
    fit.offsetY = (fit.height - fit.scale * spanY) * 0.5;
    return true;
}

QString cameraPositionsSvg(const scene::AtResult& result, const FlightGroups& groups)
{
    QList<QPointF> centres;
    for (const scene::AtPhoto& p : result.photos) {
        if (p.valid)
            centres.append(QPointF(p.centre[0], p.centre[1]));
    }
    ChartFit fit;
    fit.width = kCanvasWidth;
    fit.height = kCanvasHeight;
    if (!fitPointsToCanvas(fit, centres))
        return {};

    const int groupCount = int(groups.labels.size());
    // The legend below the map has four entries to a row, rounded up: 5 groups need 2 rows, so the
    // height is 420 + 8 + 32 = 460.
    const int height = kCanvasHeight + 8 + 16 * ((groupCount + 3) / 4);
    QString svg = svgOpen(kCanvasWidth, height) + background(kCanvasWidth, height);
    for (int j = 0; j < result.photos.size(); ++j) {
        const scene::AtPhoto& p = result.photos[j];
        if (!p.valid)
            continue;
        // groupOfPhoto counts invalid photos too, so j must be the index in result.photos and not
        // a count of the drawn points.
        const int g = j < groups.groupOfPhoto.size() ? groups.groupOfPhoto[j] : -1;
        double px, py;
        toCanvas(fit, p.centre[0], p.centre[1], px, py);
        svg += QStringLiteral("<circle cx='%1' cy='%2' r='2' fill='%3'/>").arg(f1(px), f1(py), paletteColour(g));
    }
    for (int i = 0; i < groupCount; ++i) {
        const int x = 8 + 140 * (i % 4);
        const int y = kCanvasHeight + 16 * (i / 4) + 14;
        // Cut before escaping, so no entity is cut in half.
        const QString label = htmlEscape(groups.labels[i].left(24));
        const int count = i < groups.photoCounts.size() ? groups.photoCounts[i] : 0;
        // This form of arg fills the placeholders in one pass, so a folder name that contains "%7"
        // stays as it is. Chained calls would replace it.
        svg += QStringLiteral("<circle cx='%1' cy='%2' r='4' fill='%3'/><text x='%4' y='%5' font-size='10' fill='#9aa'>%6（%7 张）</text>")
                   .arg(g6(x), g6(y - 3), paletteColour(i), g6(x + 8), g6(y), label, QString::number(count));
    }
    svg += QStringLiteral("</svg>");
    return svg;
}

QString residualHistogramSvg(const QList<int>& bins)
{
    if (bins.isEmpty())
        return {};
    const int count = int(bins.size());
    // At least 1, so a histogram of empty bins draws bars of height 0 instead of dividing by 0.
    const int top = std::max(1, *std::max_element(bins.begin(), bins.end()));
    QString svg = svgOpen(560, 220);
    const double slot = 506.0 / count;
    for (int i = 0; i < count; ++i) {
        const double left = 46 + i * slot;
        // Bars stand on y = 186 and the fullest bin is 174 high: half of the top count gives a
        // height of 87 and a y of 99.
        const double h = double(bins[i]) / top * 174;
        svg += QStringLiteral("<rect x='%1' y='%2' width='%3' height='%4' fill='#4c8dff'/>")
                   .arg(g6(left + 1), g6(186 - h), g6(slot - 2), g6(h));
    }
    for (int i = 0; i < count; ++i) {
        // Every second bin gets a tick, and the last one too. Bins are 0.25 wide, so with 13 bins
        // the last starts at 12 * 0.25 = 3, which fits its fixed text.
        const bool last = i == count - 1;
        if (i % 2 != 0 && !last)
            continue;
        const double left = 46 + i * slot;
        const QString tick = last ? QStringLiteral("&gt;3") : QString::number(i * 0.25, 'f', 2);
        svg += QStringLiteral("<text x='%1' y='%2' font-size='10' fill='#9aa' text-anchor='middle'>%3</text>")
                   .arg(g6(left + slot / 2), g6(200), tick);
    }
    svg += QStringLiteral("<text x='%1' y='%2' font-size='11' fill='#9aa' text-anchor='middle'>重投影残差（像素）</text>")
               .arg(g6(303), g6(214));
    svg += QStringLiteral("<text x='12' y='%1' font-size='11' fill='#9aa'>%2</text>").arg(g6(22), QString::number(top));
    svg += QStringLiteral("</svg>");
    return svg;
}

QString coverageMapSvg(const AtStats& stats)
{
    if (stats.coverageGrid.isEmpty() || stats.coverageGridSize <= 0)
        return {};
    const int n = stats.coverageGridSize;
    // Grid values are tenths, as the legend's division by 10 shows: 37 means 3.7 observations. The
    // floor of 10 keeps a sparse grid from reaching red at less than 1.0.
    const int top = std::max(10, *std::max_element(stats.coverageGrid.begin(), stats.coverageGrid.end()));
    const double cell = 460.0 / n;
    QString svg = svgOpen(460, 486) + background(460, 486);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const qsizetype index = qsizetype(r) * n + c;
            // Ends only this row, but in later rows the first index is already past the end, so a
            // short grid is never read out of range.
            if (index >= stats.coverageGrid.size())
                break;
            const int v = stats.coverageGrid[index];
            // A negative value marks a cell that is left as background, unlike 0, which is drawn
            // in blue.
            if (v < 0)
                continue;
            // Row 0 is the southern edge and lands at the bottom. The extra half pixel makes
            // neighbours overlap, which hides seams between cells.
            svg += QStringLiteral("<rect x='%1' y='%2' width='%3' height='%4' fill='%5'/>")
                       .arg(g6(c * cell), g6(460 - (r + 1) * cell), g6(cell + 0.5), g6(cell + 0.5),
                            colorRamp(double(v) / top));
        }
    }
    const double spanX = stats.maxX - stats.minX, spanY = stats.maxY - stats.minY;
    for (const QPointF& p : stats.cameraPositions) {
        const double px = (p.x() - stats.minX) / spanX * 460;
        // The negated test also rejects NaN, which a span of 0 can produce; px < 0 || px > 460
        // would let it through.
        if (!(px >= 0 && px <= 460))
            continue;
        const double py = 460 - (p.y() - stats.minY) / spanY * 460;
        if (!(py >= 0 && py <= 460))
            continue;
        svg += QStringLiteral("<circle cx='%1' cy='%2' r='1.6' fill='#ffffff' opacity='0.8'/>").arg(g6(px), g6(py));
    }
    svg += QStringLiteral("<text x='4' y='%1' font-size='11' fill='#9aa'>颜色 = 连接点平均观测数（蓝低红高，最大 %2）；白点 = 相机位置</text>")
               .arg(g6(478), QString::number(top / 10.0, 'f', 1));
    svg += QStringLiteral("</svg>");
    return svg;
}

QString posResidualVectorSvg(const scene::AtResult& result, const QHash<QString, ImagePosResidual>& residuals)
{
    QList<QPointF> centres;
    QList<const ImagePosResidual*> records;
    double maxPlane = 0, maxUp = 0;
    for (const scene::AtPhoto& p : result.photos) {
        if (!p.valid)
            continue;
        const auto found = residuals.constFind(scene::imagePathKey(p.imagePath));
        if (found == residuals.constEnd())
            continue;
        centres.append(QPointF(p.centre[0], p.centre[1]));
        // Points into the caller's hash, which stays unchanged during the call. centres and
        // records are filled together, so one index serves both.
        records.append(&*found);
        maxPlane = std::max(maxPlane, std::hypot(found->residual[0], found->residual[1]));
        maxUp = std::max(maxUp, std::abs(found->residual[2]));
    }
    ChartFit fit;
    fit.width = kCanvasWidth;
    fit.height = kCanvasHeight;
    if (!fitPointsToCanvas(fit, centres) || !(maxPlane > 0))
        return {};

    // The largest horizontal residual becomes 40 pixels long. With a maximum of 0.08 m, k is 500,
    // and a residual of 0.02 m is drawn 10 pixels long.
    const double k = 40 / maxPlane;
    QString svg = svgOpen(560, 460) + background(560, 460);
    for (int i = 0; i < centres.size(); ++i) {
        const double dE = records[i]->residual[0], dN = records[i]->residual[1], dU = records[i]->residual[2];
        const double s = maxUp > 0 ? std::clamp(dU / maxUp, -1.0, 1.0) : 0.0;
        // The channels move from grey (120,120,120) at s = 0 to red (255,0,0) at 1 and blue
        // (0,0,255) at -1; s = 0.5 gives (187,60,60).
        const int red = s > 0 ? int(120 + 135 * s) : int((s + 1) * 120);
        const int green = int((1 - std::abs(s)) * 120);
        const int blue = s < 0 ? int(120 - 135 * s) : int((1 - s) * 120);
        const QString colour =
            QStringLiteral("rgb(%1,%2,%3)").arg(QString::number(red), QString::number(green), QString::number(blue));
        double px, py;
        toCanvas(fit, centres[i].x(), centres[i].y(), px, py);
        svg += QStringLiteral("<circle cx='%1' cy='%2' r='1.5' fill='#666'/>").arg(f1(px), f1(py));
        // North is up, so a positive dN lowers y.
        const double ex = px + k * dE, ey = py - k * dN;
        // A line shorter than a pixel would hardly show its colour, so a dot carries the height
        // residual instead.
        if (std::hypot(ex - px, ey - py) >= 1)
            svg += QStringLiteral("<line x1='%1' y1='%2' x2='%3' y2='%4' stroke='%5' stroke-width='1.2'/>")
                       .arg(f1(px), f1(py), f1(ex), f1(ey), colour);
        else
            svg += QStringLiteral("<circle cx='%1' cy='%2' r='2' fill='%3'/>").arg(f1(px), f1(py), colour);
    }
    // The bar runs from x = 12 to 52, the same 40 pixels that stand for maxPlane, so it must
    // change together with k.
    svg += QStringLiteral("<line x1='12' y1='%1' x2='52' y2='%1' stroke='#ddd' stroke-width='2'/><text x='58' y='%2' font-size='10' fill='#9aa'>平面残差 %3 m</text>"
                          "<text x='200' y='%2' font-size='10' fill='#9aa'>颜色 = 高程残差：蓝 −%4 m ← 灰 0 → 红 +%4 m</text>")
               .arg(QStringLiteral("436"), QStringLiteral("440"), QString::number(maxPlane, 'f', 3),
                    QString::number(maxUp, 'f', 3));
    svg += QStringLiteral("</svg>");
    return svg;
}
