// The dark look and the icons: palette, the line-icon family, the application icon and logo.
#include "app/app_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QPushButton>

namespace {

// Returns at the first pixel whose alpha is above 0, so one faint edge pixel is enough. A null
// image has no rows to scan and gives false.
bool hasOpaquePixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

TEST(AppStyle, PaletteAndFont)
{
    // The style lands on the shared application object and outlives this test, so the tests that
    // depend on it apply it themselves instead of relying on test order.
    applyAppStyle(*qApp);
    const QPalette p = QApplication::palette();
    // A QPalette keeps separate colours per group, so the checks name it: the Text role is #d6d8de
    // when Active but #5a5e68 when Disabled.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor("#1a1c22"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Text), QColor("#d6d8de"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor("#1e2128"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), QColor("#2d8cf0"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::PlaceholderText), QColor(106, 110, 120));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor("#5a5e68"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), QColor("#5a5e68"));
    EXPECT_EQ(QApplication::font().pointSize(), 9);
    // The Chinese interface has a face that covers it here.
    EXPECT_TRUE(QFontMetrics(QApplication::font()).inFont(QChar(0x5DE5))) << appFontFamily().toStdString();
    // Checks only that the rule is present; the next test sets this property on a button and
    // checks the drawn colour.
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QPushButton[accent=\"true\"]")));
}

TEST(AppStyle, AccentButtonIsBlueAndAPlainOneIsNot)
{
    applyAppStyle(*qApp);
    QPushButton accent(QStringLiteral("确定"));
    // Set before ensurePolished(), because property selectors are evaluated when the style sheet
    // is resolved for the widget.
    accent.setProperty("accent", true);
    QPushButton plain(QStringLiteral("取消"));
    for (QPushButton* b : {&accent, &plain}) {
        // At 120×36 the point sampled below, (8, 18), is halfway down and near the left edge, so
        // it meets the fill and not the caption.
        b->resize(120, 36);
        b->ensurePolished();
    }
    const QImage a = accent.grab().toImage();
    const QImage p = plain.grab().toImage();
    EXPECT_EQ(a.pixelColor(8, 18), QColor("#2d8cf0"));
    EXPECT_EQ(p.pixelColor(8, 18), QColor("#2a2e38"));
}

TEST(LineIcons, UnknownNameGivesNothing)
{
    EXPECT_TRUE(makeLineIcon(QStringLiteral("bogus"), Qt::white).isNull());
    EXPECT_TRUE(lineIconBody(QStringLiteral("bogus")).isEmpty());
    EXPECT_TRUE(lineIconBody(QStringLiteral("Play")).isEmpty());  // exact names only
}

TEST(LineIcons, EveryNamedIconRendersAtItsThreeSizes)
{
    for (const QString& name : lineIconNames()) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = makeLineIcon(name, QColor("#d6d8de"));
        ASSERT_FALSE(icon.isNull());
        // The lists are compared in order, so the sequence of sizes counts as well as the sizes.
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{22, 22}, {44, 44}, {88, 88}}));
        EXPECT_TRUE(hasOpaquePixel(icon.pixmap(44, 44).toImage()));
    }
}

TEST(LineIcons, StrokeAndFilledPartsTakeTheColour)
{
    // Filled icons have solid inner pixels of exactly the colour (anti-aliasing only on edges).
    for (const char* name : {"play", "pause", "analysis"}) {
        SCOPED_TRACE(name);
        const QImage image = makeLineIcon(QLatin1String(name), QColor("#2d8cf0"))
                                 .pixmap(88, 88)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        int exact = 0;
        int other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                // Blended edge pixels have lower alpha and are skipped. 45, 140, 240 is #2d8cf0 in
                // decimal.
                if (qAlpha(px) == 255)
                    (qRed(px) == 45 && qGreen(px) == 140 && qBlue(px) == 240 ? exact : other)++;
            }
        // Without this lower bound an empty picture would pass, since it has no pixels of another
        // colour either.
        EXPECT_GT(exact, 20);
        EXPECT_EQ(other, 0);
    }
}

TEST(AppIcon, OffersSevenSizesAndTheLogoHasTransparentCorners)
{
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(),
              (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    const QImage logo = renderLogoImage(72);
    EXPECT_EQ(logo.size(), QSize(72, 72));
    // Indexes in a 72-pixel image end at 71, so these are the outermost corners.
    for (QPoint corner : {QPoint(0, 0), QPoint(71, 0), QPoint(0, 71), QPoint(71, 71)})
        EXPECT_EQ(qAlpha(logo.pixel(corner)), 0);
    EXPECT_TRUE(hasOpaquePixel(logo));
}

} // namespace
