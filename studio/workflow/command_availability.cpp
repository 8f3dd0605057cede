/*
 * Decides whether a command may run from a small state struct, so the rule itself needs no session
 * or widget. commandStateOf gathers that state from the session and SessionManager, and
 * commandAvailability maps it to allowed or to a refusal text. A missing project is tested before
 * a running one, so its text comes first.
 */
#include "workflow/command_availability.h"

#include "core/session_manager.h"

QString noProjectText()
{
    return QStringLiteral("请先新建或打开一个工程");
}

CommandAvailability commandAvailability(Command command, const CommandState& state)
{
    const bool runs = state.hasProject && state.runs;
    switch (command) {
    case Command::NewProject:
    case Command::OpenProject:
    case Command::Contact:
        return {};
    case Command::Export:
    case Command::Run:
        if (!state.hasProject)
            return {false, noProjectText()};
        return {};
    case Command::Analysis:
        // The tools measure in the project's view.
        if (!state.hasView)
            return {false, noProjectText()};
        return {};
    case Command::Import:
        if (!state.hasProject)
            return {false, noProjectText()};
        // Imported photographs and POS data change the task files a run reads.
        if (runs)
            return {false, QStringLiteral("任务运行中，暂不能导入数据")};
        return {};
    case Command::Settings:
        if (!state.hasProject)
            return {false, noProjectText()};
        if (runs)
            return {false, QStringLiteral("任务运行中，暂不能修改设置")};
        return {};
    }
    return {};
}

CommandState commandStateOf(const ProjectSession* session, bool hasView)
{
    // Without a session the view flag is dropped too, so Analysis is refused even when hasView is
    // true.
    if (!session)
        return {};
    return {true, hasView, SessionManager::runs(session)};
}
