/*
 * Feeds differently spelled paths to one key function and compares the strings: backslashes,
 * repeated or trailing slashes, dot segments and letter case must all collapse, and an empty path
 * must stay empty.
 */
#include "scene/image_path_key.h"

#include <gtest/gtest.h>

TEST(ImagePathKey, OneKeyForEverySpellingOfAPath)
{
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"C:\\Photos\\.\\A\\..\\IMG_01.JPG", "c:/photos/img_01.jpg"},
        {"D:/data//x/", "d:/data/x"},
        {"/home/u/Flight/TS_0001.jpg", "/home/u/flight/ts_0001.jpg"},
        {"rel\\Sub\\..\\a.JPG", "rel/a.jpg"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scene::imagePathKey(QString::fromUtf8(c.path)), QString::fromUtf8(c.key)) << c.path;
    EXPECT_EQ(scene::imagePathKey("测区\\照片.JPG"), scene::imagePathKey("测区/照片.jpg"));
}
