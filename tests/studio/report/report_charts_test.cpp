// The report's inline SVG charts and their helpers: the colour ramp, the canvas fit, the camera
// chart's placement and legend, the histogram's bars and ticks, the coverage map's colours and
// the POS vectors; every chart must be well-formed SVG.
#include "report_fixture.h"

#include "report/report_charts.h"
#include "scene/image_path_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace report_testing;

namespace {

TEST(ReportCharts, ColorRampRunsBlueGreenYellowRed)
{
    // The colours change linearly between the stops: 0.5 lies 0.17 / 0.33 = 0.515 of the way from
    // green to yellow, so red is 40 + 200 * 0.515 = 143. Values outside 0 to 1 take the nearer
    // end, and NaN takes the low end.
    const struct {
        double v;
        const char* colour;
    } cases[] = {{0, "rgb(40,90,220)"},    {0.33, "rgb(40,220,100)"}, {0.5, "rgb(143,220,70)"},
                 {0.66, "rgb(240,220,40)"}, {1, "rgb(240,61,40)"},     {-0.5, "rgb(40,90,220)"},
                 {7, "rgb(240,61,40)"},     {std::numeric_limits<double>::quiet_NaN(), "rgb(40,90,220)"}};
    for (const auto& c : cases)
        EXPECT_EQ(colorRamp(c.v), QString::fromLatin1(c.colour)) << c.v;
}

TEST(ReportCharts, FitCentresTheExtentWithAMargin)
{
    ChartFit fit;
    fit.width = 560;
    fit.height = 420;
    // Without points there is nothing to fit: the call returns false and the scale keeps its
    // initial 1.
    EXPECT_FALSE(fitPointsToCanvas(fit, {}));
    EXPECT_EQ(fit.scale, 1);
    ASSERT_TRUE(fitPointsToCanvas(fit, {QPointF(5, 7)}));
    // A margin of 24 px leaves 512 x 372. A single point has no extent and is treated as a box of
    // one unit, so the scale is 372 and the offsets are (560 - 372) / 2 = 94 and (420 - 372) / 2 =
    // 24.
    EXPECT_EQ(fit.scale, 372);
    EXPECT_EQ(fit.offsetX, 94);
    EXPECT_EQ(fit.offsetY, 24);
    ASSERT_TRUE(fitPointsToCanvas(fit, {QPointF(0, 0), QPointF(100, 10)}));
    // The tighter axis decides: 512 / 100 = 5.12 against 372 / 10 = 37.2. The other axis is then
    // centred.
    EXPECT_DOUBLE_EQ(fit.scale, 5.12);
    EXPECT_DOUBLE_EQ(fit.offsetY, (420 - 51.2) / 2);
}

// Builds the groups by hand, so the chart tests need no image files. Each group claims one photo
// whatever `photos` says, because the count is only printed in the legend.
FlightGroups groupsOf(int groupCount, int photos)
{
    FlightGroups g;
    for (int i = 0; i < groupCount; ++i) {
        g.labels << QStringLiteral("flight %1").arg(i);
        g.photoCounts << 1;
    }
    // Photos are dealt out in turn, so groupsOf(2, 3) gives 0, 1, 0. With no groups each photo
    // gets -1, which also avoids a modulo by zero.
    for (int j = 0; j < photos; ++j)
        g.groupOfPhoto << (groupCount ? j % groupCount : -1);
    return g;
}

TEST(ReportCharts, CameraChartPlacesAPhotoAndGrowsWithTheLegend)
{
    scene::AtResult r;
    r.photogroups = {camera()};
    r.photos = {nadirPhoto(1, "/f/TS_0001.JPG", 3, 4, 100)};
    const QString one = cameraPositionsSvg(r, groupsOf(1, 1));
    // A lone photo sits at the lower left corner of its one-unit box: x = 94, and y = 420 - 24 =
    // 396 because SVG counts y downwards.
    EXPECT_TRUE(one.contains("<circle cx='94.0' cy='396.0' r='2' fill='#4c8dff'/>")) << one.toStdString();
    EXPECT_TRUE(one.startsWith("<svg xmlns='http://www.w3.org/2000/svg' width='560' height='444'>"));
    EXPECT_EQ(svgXmlError(one), QString());

    // Up to four legend entries share one row, so the height stays at 420 + 24; the fifth entry
    // opens a second row and adds 16.
    for (int groups : {1, 4})
        EXPECT_TRUE(cameraPositionsSvg(r, groupsOf(groups, 1)).contains("height='444'")) << groups;
    const QString five = cameraPositionsSvg(r, groupsOf(5, 1));
    EXPECT_TRUE(five.contains("height='460'"));
    EXPECT_TRUE(five.contains("<circle cx='8' cy='447' r='4' fill='#8be9fd'/><text x='16' y='450'")) << five.toStdString();

    // With its only photo invalid the chart has nothing to place and comes back as an empty
    // string, not as an empty SVG.
    r.photos[0].valid = false;
    EXPECT_EQ(cameraPositionsSvg(r, groupsOf(1, 1)), QString());
}

TEST(ReportCharts, LegendLabelIsCutBeforeItIsEscaped)
{
    scene::AtResult r;
    r.photogroups = {camera()};
    r.photos = {nadirPhoto(1, "/f/TS_0001.JPG", 0, 0, 100)};
    FlightGroups g = groupsOf(1, 1);
    // The label is cut to its first 24 characters, ending in "</s", and escaped afterwards. The
    // other order could cut through an entity such as &#39; and leave text that is not well-formed
    // XML.
    g.labels[0] = QStringLiteral("A&B<script>alert('x')</script>-long-long-long");
    const QString svg = cameraPositionsSvg(r, g);
    EXPECT_TRUE(svg.contains(">A&amp;B&lt;script&gt;alert(&#39;x&#39;)&lt;/s（1 张）</text>")) << svg.toStdString();
    EXPECT_EQ(svgXmlError(svg), QString());
}

TEST(ReportCharts, HistogramOfZerosStillDrawsBarsAndTicks)
{
    // Thirteen bins are twelve of 0.25 px up to 3 px and a last one for everything above.
    const QString svg = residualHistogramSvg(QList<int>(13, 0));
    EXPECT_EQ(svg.count("<rect "), 13);
    EXPECT_TRUE(svg.contains("height='0' fill='#4c8dff'/>"));
    QStringList ticks;
    // Matches each centred text, so the axis title is caught after the tick labels, and the text
    // is compared in its escaped form.
    static const QRegularExpression tick("text-anchor='middle'>([^<]*)</text>");
    for (auto it = tick.globalMatch(svg); it.hasNext();)
        ticks << it.next().captured(1);
    EXPECT_EQ(ticks, (QStringList{"0.00", "0.50", "1.00", "1.50", "2.00", "2.50", "&gt;3", "重投影残差（像素）"}));
    // With all counts zero the axis maximum is shown as 1, and the bars get height 0.
    EXPECT_TRUE(svg.contains("<text x='12' y='22' font-size='11' fill='#9aa'>1</text>"));
    EXPECT_EQ(svgXmlError(svg), QString());
    EXPECT_EQ(residualHistogramSvg({}), QString());

    QList<int> bins(13, 0);
    bins[2] = 10;
    bins[12] = 5;
    // Bar 2 starts at 46 + 2 * 38.923 + 1 = 124.846 and is the slot less 2 px wide. The last bar
    // is 174 * 5 / 10 = 87 px high, so its top is at 12 + 174 - 87 = 99.
    const QString tall = residualHistogramSvg(bins);
    // slot 506 / 13; the tallest bar is 174 px, the last one half of it.
    EXPECT_TRUE(tall.contains("<rect x='124.846' y='12' width='36.9231' height='174' fill='#4c8dff'/>")) << tall.toStdString();
    EXPECT_TRUE(tall.contains("y='99' width='36.9231' height='87'"));
}

TEST(ReportCharts, CoverageCellsOfOneObservationAreRed)
{
    AtStats s;
    // A cell of -1 has no data, and the others hold tenths: 10 is printed as 1.0.
    s.coverageGrid = QList<int>(48 * 48, -1);
    s.coverageGrid[0] = 10;
    s.coverageGrid[48 * 48 - 1] = 10;
    s.minX = 0;
    s.maxX = 100;
    s.minY = 0;
    s.maxY = 50;
    s.cameraPositions = {QPointF(50, 25), QPointF(150, 25)};
    const QString svg = coverageMapSvg(s);
    EXPECT_EQ(svg.count("fill='rgb(240,61,40)'"), 2);
    // Cells are 460 / 48 = 9.583 px and drawn 0.5 px larger. Row 0 is the southern edge, so its y
    // is 460 - 9.583 = 450.417.
    EXPECT_TRUE(svg.contains("<rect x='0' y='450.417' width='10.0833' height='10.0833' fill='rgb(240,61,40)'/>")) << svg.toStdString();
    EXPECT_TRUE(svg.contains("最大 1.0"));
    EXPECT_EQ(svg.count("r='1.6'"), 1); // the camera outside the tie-point box is left out
    EXPECT_TRUE(svg.contains("<circle cx='230' cy='230' r='1.6'"));
    EXPECT_EQ(svgXmlError(svg), QString());
    EXPECT_EQ(coverageMapSvg(AtStats{}), QString());
}

TEST(ReportCharts, PosVectorsScaleTheLargestTo40PixelsAndDotTheSmallOnes)
{
    scene::AtResult r;
    r.photogroups = {camera()};
    r.photos = {nadirPhoto(1, "/f/TS_0001.JPG", 0, 0, 100), nadirPhoto(2, "/f/TS_0002.JPG", 100, 0, 100),
                nadirPhoto(3, "/f/TS_0003.JPG", 50, 50, 100)};
    QHash<QString, ImagePosResidual> residuals;
    ImagePosResidual big;
    big.residual[0] = 0.3;
    big.residual[1] = 0.4;
    big.residual[2] = -0.2;
    // The key is made from a path in different case than the photo's, so the vector appears only
    // if lookup ignores case.
    residuals.insert(scene::imagePathKey("/F/TS_0001.jpg"), big);
    ImagePosResidual tiny;
    tiny.residual[0] = 0.01; // below 1/40 of 0.5 m
    tiny.residual[2] = 0.2;
    residuals.insert(scene::imagePathKey("/f/TS_0002.JPG"), tiny);
    const QString svg = posResidualVectorSvg(r, residuals);
    EXPECT_EQ(svg.count("<line x1="), 2); // one vector and the scale bar
    // Colour follows the height residual, scaled by its largest magnitude: -0.2 gives full blue
    // for the long vector and +0.2 full red for the dot.
    EXPECT_TRUE(svg.contains("stroke='rgb(0,0,255)' stroke-width='1.2'/>")) << svg.toStdString();
    EXPECT_TRUE(svg.contains("r='2' fill='rgb(255,0,0)'/>"));
    EXPECT_TRUE(svg.contains("平面残差 0.500 m"));
    EXPECT_TRUE(svg.contains("蓝 −0.200 m ← 灰 0 → 红 +0.200 m"));
    EXPECT_EQ(svg.count("fill='#666'"), 2); // the photo without a record is not drawn
    EXPECT_EQ(svgXmlError(svg), QString());

    // The height residuals stay at 0.2 m here, so the empty result shows that the horizontal part
    // alone decides whether there is a chart.
    for (ImagePosResidual& p : residuals) {
        p.residual[0] = p.residual[1] = 0;
    }
    EXPECT_EQ(posResidualVectorSvg(r, residuals), QString());
    EXPECT_EQ(posResidualVectorSvg(r, {}), QString());
}

} // namespace
