// Our PNG encoder, read back by Qt's decoder.
#include "png_encoder.h"

#include <gtest/gtest.h>

#include <QImage>

using corva::encodePng;

TEST(GroundPngEncoder, DecodesToTheSamePixels)
{
    for (int channels : {3, 4}) {
        const int w = 37, h = 23; // odd sizes: no row padding to hide behind
        std::vector<uint8_t> pixels(w * h * channels);
        // The first three values are 0, 989 and 1979, which the cast to eight bits turns into 0,
        // 221 and 187.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>((i * 7919u) >> 3); // values that wrap in the up filter
        const std::string png = encodePng(pixels, w, h, channels);
        ASSERT_FALSE(png.empty());
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
        ASSERT_FALSE(image.isNull()) << channels;
        ASSERT_EQ(image.size(), QSize(w, h));
        EXPECT_EQ(image.hasAlphaChannel(), channels == 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Rows are packed without padding: with three channels, pixel (1, 1) starts at
                // byte (37 + 1) * 3 = 114.
                const uint8_t* p = pixels.data() + (y * w + x) * channels;
                const QColor c = image.pixelColor(x, y);
                ASSERT_EQ(c.red(), p[0]);
                ASSERT_EQ(c.green(), p[1]);
                ASSERT_EQ(c.blue(), p[2]);
                if (channels == 4) {
                    ASSERT_EQ(c.alpha(), p[3]);
                }
            }
        }
    }
}

TEST(GroundPngEncoder, RefusesSizesThatDoNotMatchThePixels)
{
    // Twelve bytes are exactly 2 * 2 pixels of three channels, the one call here that must
    // succeed.
    const std::vector<uint8_t> pixels(12, 0);
    EXPECT_TRUE(encodePng(pixels, 2, 2, 3).size() > 0);
    EXPECT_TRUE(encodePng(pixels, 2, 3, 3).empty());
    EXPECT_TRUE(encodePng(pixels, 0, 2, 3).empty());
    // Too many bytes are refused like too few: this size needs only 8 of the 12.
    EXPECT_TRUE(encodePng(pixels, 2, 1, 4).empty());
    // The byte count fits, 6 * 1 * 2 = 12, so only the channel count of 2 can be the reason for
    // refusal.
    EXPECT_TRUE(encodePng(pixels, 6, 1, 2).empty());
}
