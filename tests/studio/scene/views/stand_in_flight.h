#pragma once
// The triangulation of the processing stand-in's sample flight (a grid of photographs taken
// looking straight down), run once per test program and read as the 3D view is given it.
#include "corva/corva_test_support.h"
#include "scene/at_scene.h"

#include <QDir>
#include <QTemporaryDir>

namespace views_test {

inline void ignoreProgress(int, float, float) {}
inline void ignoreMessage(const char*) {}
inline void ignoreBlock(const char*, int, int) {}
inline void ignoreFinish(int) {}

// The scene of "kvat01.bin"; empty when the stand-in could not run (the caller asserts).
inline const scene::AtScene& standInFlightScene()
{
    static const scene::AtScene atScene = [] {
        static QTemporaryDir dir;
        const std::vector<std::string> images = corva_test::sharedSampleFlight(6, 5);
        if (images.empty())
            return scene::AtScene{};
        const std::string work = dir.filePath(QStringLiteral("work")).toStdString();
        QDir().mkpath(QString::fromStdString(work));
        const corva_test::TextAnswer packed = corva_test::packText(corva_test::specFor(work, images, "at"));
        if (packed.fillCode != 11000)
            return scene::AtScene{};
        std::string task = packed.bytes;
        if (!task.empty() && task.back() == '\0')
            task.pop_back();
        const RunCallbacks callbacks{ignoreProgress, ignoreMessage, ignoreBlock, ignoreFinish, nullptr};
        int stop = 0;
        if (vorn_run(task.c_str(), &callbacks, &stop) != 11000)
            return scene::AtScene{};
        return scene::loadAtScene(dir.filePath(QStringLiteral("work/kvat01.bin")), 2000000);
    }();
    return atScene;
}

} // namespace views_test
