/*
 * Checks that the studio's settings go to one fixed settings file and come back from it unchanged.
 * A table pairs each key with its default and its accessors, and one loop takes every row through
 * unset, set in the file and, where there is a setter, set by the studio. The other tests cover
 * the file's location and the clean-up of an older settings file. The tests share the stored file,
 * so they remove the keys they set in it.
 */
#include "core/studio_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <functional>

namespace {

// The studio's own file, written the way an earlier studio (and a user's hand) wrote it.
QSettings userFile()
{
    // Each call makes a new object, but QSettings objects for the same file share their data
    // within a process, so a change made through one is seen by the next without a sync.
    return QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
}

struct TextKey {
    const char* key;
    const char* fallback;  // what an unset key reads as
    std::function<QString()> read;
    std::function<void(const QString&)> write;  // empty: the studio only reads the key
};

// The %1 in the two map hosts belongs to the value and must be returned unfilled.
const TextKey kKeys[] = {
    {"engine/path", "", StudioSettings::enginePath, StudioSettings::setEnginePath},
    {"map/gaodeImageryHost", "https://webst0%1.is.autonavi.com", StudioSettings::gaodeImageryHost, {}},
    {"map/gaodeRoadHost", "https://webrd0%1.is.autonavi.com", StudioSettings::gaodeRoadHost, {}},
    {"map/osmHost", "https://tile.openstreetmap.org", StudioSettings::osmHost, {}},
    {"account/apiBase", "https://service.tessaly.invalid/api", StudioSettings::apiBase, {}},
    {"feedback/url", "https://service.tessaly.invalid/api/feedback/upload", StudioSettings::feedbackUrl, {}},
    {"feedback/account", "", StudioSettings::feedbackAccount, {}},
    {"newProject/location", "", StudioSettings::newProjectLocation, StudioSettings::setNewProjectLocation},
    {"export/lastDir", "", StudioSettings::exportFolder, StudioSettings::setExportFolder},
};

TEST(StudioSettings, EveryKeyReadsItsDefaultUntilSetAndWhatTheFileHoldsAfter)
{
    for (const TextKey& k : kKeys) {
        SCOPED_TRACE(k.key);
        // Removed before the first read, so a value left by an earlier test cannot hide the
        // default.
        userFile().remove(QLatin1String(k.key));
        EXPECT_EQ(k.read(), QString::fromUtf8(k.fallback));

        // The text holds Chinese characters and a space, so the round trip also covers what plain
        // ASCII would not.
        userFile().setValue(QLatin1String(k.key), QStringLiteral("/srv/测试 %1").arg(QLatin1String(k.key)));
        EXPECT_EQ(k.read(), QStringLiteral("/srv/测试 %1").arg(QLatin1String(k.key)));

        // A std::function made from {} is empty and tests as false, so read-only keys skip this
        // step.
        if (k.write) {
            k.write(QStringLiteral("/data/工程"));
            EXPECT_EQ(userFile().value(QLatin1String(k.key)).toString(), QStringLiteral("/data/工程"));
        }
        userFile().remove(QLatin1String(k.key));
    }
}

TEST(StudioSettings, LiveInTheStudiosFileWhateverTheProgramCallsItself)
{
    // run_chain and remember_project never name themselves; they must still read the studio's file.
    const QString savedApp = QCoreApplication::applicationName();
    // Settings opened without explicit names would follow the application name; changing it here
    // shows that the studio's do not.
    QCoreApplication::setApplicationName(QStringLiteral("run_chain"));
    StudioSettings::setEnginePath(QStringLiteral("/opt/tessaly/vorn-engine"));
    // Restored before the checks, so no later test runs under the borrowed name.
    QCoreApplication::setApplicationName(savedApp);

    EXPECT_EQ(userFile().value(QStringLiteral("engine/path")).toString(), QStringLiteral("/opt/tessaly/vorn-engine"));
    // The user's configuration folder (a scratch one in the tests), "Tessaly/Tessaly.conf" in it.
    EXPECT_EQ(userFile().fileName().toStdString(),
              (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/Tessaly/Tessaly.conf"))
                  .toStdString());
    userFile().remove(QStringLiteral("engine/path"));
}

TEST(StudioSettings, ForgettingTheOldRecentListTouchesOnlyThatKey)
{
    QSettings legacy(QStringLiteral("Vorn"), QStringLiteral("VornStudio"));
    legacy.setValue(QStringLiteral("recentProjects"), QStringList{QStringLiteral("/old/a")});
    // A second key in the same file, there to show that the clean-up does not clear everything.
    legacy.setValue(QStringLiteral("window/geometry"), QStringLiteral("kept"));
    legacy.sync();

    StudioSettings::forgetLegacyRecentProjects();

    QSettings after(QStringLiteral("Vorn"), QStringLiteral("VornStudio"));
    EXPECT_FALSE(after.contains(QStringLiteral("recentProjects")));
    EXPECT_EQ(after.value(QStringLiteral("window/geometry")).toString(), QStringLiteral("kept"));
}

} // namespace
