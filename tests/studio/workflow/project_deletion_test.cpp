// Deleting a project folder keeps the project's photographs and the folders that hold them.
#include "support/test_paths.h"

#include "workflow/project_deletion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using testing_support::writeFile;

namespace {

// Builds small project folders in a temporary directory, runs removeProjectFolderKeepingPhotos on
// them and looks at what is left on disk. The list of photographs passed in, not the kind of file,
// decides what survives. The cases are photographs inside the folder, photographs outside it, and
// a folder that does not exist.
TEST(ProjectDeletion, PhotographsInsideTheFolderStayEverythingElseGoes)
{
    QTemporaryDir scratch;
    const QString dir = scratch.path() + QStringLiteral("/survey");
    const QStringList photos = {dir + QStringLiteral("/images/TS_0001.JPG"),
                                dir + QStringLiteral("/images/deep/TS_0002.JPG")};
    for (const QString& p : photos)
        ASSERT_TRUE(writeFile(p, "jpeg"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/tessaly.project.json"), "{}"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/internal/.kvcache/pos.json"), "{}"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/images/thumb.db"), "x"));
    // Same extension and folder as a kept photograph but absent from photos, so it must go; a
    // deletion that spared files by extension would fail here.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/images/TS_0003.JPG"), "not the project's"));

    EXPECT_TRUE(removeProjectFolderKeepingPhotos(dir, photos));
    for (const QString& p : photos)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/tessaly.project.json")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/internal")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/images/thumb.db")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/images/TS_0003.JPG")));
}

TEST(ProjectDeletion, PhotographsElsewhereLeaveNothingBehind)
{
    QTemporaryDir scratch;
    const QString dir = scratch.path() + QStringLiteral("/survey");
    const QString outside = scratch.path() + QStringLiteral("/flight/TS_0001.JPG");
    ASSERT_TRUE(writeFile(outside, "jpeg"));
    // Also creates dir, which must exist before the link below can be placed in it.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/tessaly.project.json"), "{}"));
    // A link inside the folder to the photographs' folder goes as a link only.
    ASSERT_TRUE(QFile::link(scratch.path() + QStringLiteral("/flight"), dir + QStringLiteral("/flight-link")));
    EXPECT_TRUE(removeProjectFolderKeepingPhotos(dir, {outside}));
    // With no photograph inside to hold it, the project folder itself goes too, not just its
    // contents.
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST(ProjectDeletion, MissingFolderIsNothingToDo)
{
    // A missing folder counts as success, so deleting a project that is already gone reports no
    // failure.
    EXPECT_TRUE(removeProjectFolderKeepingPhotos(QStringLiteral("/no/such/project/here"), {}));
}

} // namespace
