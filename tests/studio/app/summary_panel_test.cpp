// The settings summary and the information table of the project dock.
#include "app/info_panel.h"
#include "app/summary_panel.h"
#include "core/project_record.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTextDocument>

namespace {

// What a user reads in the rich-text body (rich text shows the ideographic space as a blank).
QString shownText(const QString& html)
{
    // The document drops the tags, decodes the entities and turns each line break tag into a
    // newline, so the tests can split a summary into its rows.
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// The flags come in the order in which the outputs are listed in the summary. Six bools in a row
// are easy to swap at a call, and the compiler would not notice.
ProjectRecord withOutputs(const QString& type, bool b3dm, bool osgb, bool obj, bool las, bool geotiff, bool tile2d)
{
    ProjectRecord r;
    r.taskType = type;
    r.b3dm = b3dm;
    r.osgb = osgb;
    r.obj = obj;
    r.las = las;
    r.geotiff = geotiff;
    r.tile2d = tile2d;
    return r;
}

TEST(SummaryPanel, OutputsFollowTheTaskType)
{
    struct Case {
        ProjectRecord record;
        QString outputs;
    };
    // An output is listed only if its flag is set and the task type makes that product: the first
    // four flags need mesh, the last two ortho. So at_ortho with osgb, obj and las set lists
    // nothing of its own and falls back to the triangulation result. The type is compared with
    // case, so AT_MESH falls back too.
    const QList<Case> cases = {
        {withOutputs("at_ortho_mesh", true, false, false, true, true, true), "3D Tiles、LAS、正射 GeoTIFF、2D 瓦片"},
        {withOutputs("at_ortho_mesh", true, true, true, true, false, false), "3D Tiles、OSGB、OBJ、LAS"},
        {withOutputs("at_mesh", false, false, false, false, false, false), "空三成果"},
        {withOutputs("at_mesh", true, true, true, true, true, true), "3D Tiles、OSGB、OBJ、LAS"},
        {withOutputs("at_ortho", false, true, true, true, false, false), "空三成果"},
        {withOutputs("at_ortho", false, true, false, false, true, false), "正射 GeoTIFF"},
        {withOutputs("at", true, true, true, true, true, true), "空三成果"},
        {withOutputs("at_gaussian", true, true, true, true, true, true), "空三成果"},
        {withOutputs("AT_MESH", true, true, true, true, true, true), "空三成果"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SummaryPanel::outputList(c.record).join("、"), c.outputs) << c.record.taskType.toStdString();
        // The same list must also appear in the finished text, so outputList() and summaryHtml()
        // cannot drift apart.
        EXPECT_TRUE(shownText(SummaryPanel::summaryHtml(&c.record)).contains("输出成果 " + c.outputs));
    }
}

TEST(SummaryPanel, RowsOfASummary)
{
    ProjectRecord r;
    r.taskType = "at_ortho_mesh";
    r.sceneMode = 3;
    r.quality = 1;
    r.outputEpsg = 4326;
    r.outputVertical = 0;
    r.inputEpsg = 32650;
    r.inputVertical = 2;
    const QString shown = shownText(SummaryPanel::summaryHtml(&r));
    const QStringList lines = shown.split('\n');
    // Fatal, because the rows are read by index below.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "工程类型 空三 + 二维 + 模型（Mesh）");
    EXPECT_EQ(lines[1], "空三模式 巡检");
    EXPECT_EQ(lines[2], "重建质量 高");
    EXPECT_EQ(lines[4], "成果/控制点坐标系 EPSG:4326 · 椭球高");
    EXPECT_EQ(lines[5], "影像位置坐标系 EPSG:32650 · 正常高（数据决定）");

    // Values without a name, here scene mode 5 and quality 0, leave the text after the label
    // empty. The row itself stays, so the rows after it keep their places.
    r.sceneMode = 5;
    r.quality = 0;
    r.taskType = "at";
    const QStringList other = shownText(SummaryPanel::summaryHtml(&r)).split('\n');
    EXPECT_EQ(other[0], "工程类型 空三");
    EXPECT_EQ(other[1], "空三模式 ");
    EXPECT_EQ(other[2], "重建质量 ");

    EXPECT_EQ(SummaryPanel::summaryRowHtml("工程类型", "空三"),
              "<span style='color:#8b8f99'>工程类型</span>\u3000空三<br/>");
}

TEST(SummaryPanel, ATaskTypeWithMarkupIsShownAsText)
{
    ProjectRecord r;
    // The type already contains an entity, so it has to be escaped once more to read back as
    // typed. Without escaping, the bold tag would vanish and the entity would shrink to a single
    // character.
    r.taskType = "<b>at</b><img src=x>&amp;";
    SummaryPanel panel;
    panel.refresh(&r);
    const QString html = panel.bodyLabel()->text();
    // The two kinds of check belong together: the raw text shows that no tag got through, and the
    // shown text that no character was lost.
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_FALSE(html.contains("<img"));
    EXPECT_TRUE(shownText(html).startsWith("工程类型 <b>at</b><img src=x>&amp;\n"));
}

TEST(SummaryPanel, NoProject)
{
    SummaryPanel panel;
    panel.refresh(nullptr);
    EXPECT_EQ(panel.bodyLabel()->text(), "<i>未打开工程</i>");
    EXPECT_EQ(panel.bodyLabel()->textFormat(), Qt::RichText);
}

TEST(InfoPanel, RowsAndClear)
{
    InfoPanel panel;
    EXPECT_EQ(panel.titleLabel()->text(), "信息");
    EXPECT_EQ(panel.table()->rowCount(), 0);

    // Table items show plain text, so the markup in the path must come back from the cell
    // unchanged, with no escaping added.
    panel.setRows("影像", {{"文件", "TS_0001.JPG"}, {"路径", "/data/<b>flight</b>/TS_0001.JPG"}});
    EXPECT_EQ(panel.titleLabel()->text(), "影像");
    ASSERT_EQ(panel.table()->rowCount(), 2);
    EXPECT_EQ(panel.table()->item(1, 0)->text(), "路径");
    EXPECT_EQ(panel.table()->item(1, 1)->text(), "/data/<b>flight</b>/TS_0001.JPG");
    EXPECT_EQ(panel.table()->item(0, 0)->foreground().color(), QColor("#8b8f99"));

    // An empty list removes the old rows but still sets the title, whereas clear() below also puts
    // the title back to the one a new panel has.
    panel.setRows("空三结果", {});
    EXPECT_EQ(panel.titleLabel()->text(), "空三结果");
    EXPECT_EQ(panel.table()->rowCount(), 0);

    panel.setRows("影像", {{"文件", "TS_0001.JPG"}});
    panel.clear();
    EXPECT_EQ(panel.titleLabel()->text(), "信息");
    EXPECT_EQ(panel.table()->rowCount(), 0);
}

} // namespace
