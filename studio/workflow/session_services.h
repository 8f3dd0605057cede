#pragma once
// The services every project session of the studio (and of run_chain) is given: the
// control-point file writer, the quality report builder, and the CRS database beside the engine.
// Made here once, so the studio and run_chain cannot differ.

#include "core/session_services.h"

#include <QString>

// `engineFolder`: the folder of vorn-engine; its "data/proj.db" is opened as the CRS database
// (a database that does not open leaves every CRS question unanswered).
SessionServices studioSessionServices(const QString& engineFolder);
