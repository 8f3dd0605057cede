#pragma once
// Puts a session in a given state for tests of the windows that show it, without an engine.

#include "core/project_session.h"

struct ProjectSessionTestAccess {
    static void setState(ProjectSession& session, ProjectSession::State state) { session.setState(state); }
    static void setStages(ProjectSession& session, const std::array<bool, 4>& enabled, const std::array<int, 4>& progress)
    {
        session.m_stageEnabled = enabled;
        session.m_stageProgress = progress;
    }
};
