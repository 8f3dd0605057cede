#pragma once
// Hands the project sessions what core cannot link itself: the control-point file writer and
// the quality report builder; opens the CRS database beside the engine for the first.

#include <QString>

// `engineFolder`: the folder of vorn-engine; its "data/proj.db" is the CRS database.
void installSessionHooks(const QString& engineFolder);
