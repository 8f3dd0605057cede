// Whether each command of the main window may run for the current project, and the text that
// says why not: one table over "no project", "at rest" and "running or paused".
#include "workflow/command_availability.h"
#include "workflow/view_kinds.h"

#include "support/session_test_access.h"

#include <gtest/gtest.h>

namespace {

// Walks a table in which each row pairs a command and a project state with the full answer
// expected from commandAvailability. The states are built by hand here; the next test covers how
// commandStateOf derives them from a session.
TEST(CommandAvailability, TableOfCommandsAndStates)
{
    const QString noProject = QStringLiteral("请先新建或打开一个工程");
    const CommandState none{};
    const CommandState atRest{true, true, false};
    const CommandState running{true, true, true};
    const CommandState withoutView{true, false, false};
    // A default-made value stands for "allowed", so only the refusals spell out a flag and a text.
    const CommandAvailability ok{};
    // Refusing rows carry the exact text, because the same command is refused for different
    // reasons: Import says "no project" in one state and "running" in another. Analysis without a
    // view gives the "no project" text even though a project is open.
    const struct {
        Command command;
        CommandState state;
        CommandAvailability expected;
    } cases[] = {
        {Command::NewProject, none, ok},
        {Command::NewProject, running, ok},
        {Command::OpenProject, none, ok},
        {Command::Contact, none, ok},
        {Command::Contact, running, ok},
        {Command::Run, none, {false, noProject}},
        {Command::Run, atRest, ok},
        {Command::Run, running, ok},  // the button pauses a running project
        {Command::Export, none, {false, noProject}},
        {Command::Export, running, ok},  // exporting is allowed in every state
        {Command::Import, none, {false, noProject}},
        {Command::Import, atRest, ok},
        {Command::Import, running, {false, QStringLiteral("任务运行中，暂不能导入数据")}},
        {Command::Settings, none, {false, noProject}},
        {Command::Settings, atRest, ok},
        {Command::Settings, running, {false, QStringLiteral("任务运行中，暂不能修改设置")}},
        {Command::Analysis, none, {false, noProject}},
        {Command::Analysis, withoutView, {false, noProject}},
        {Command::Analysis, running, ok},
    };
    for (const auto& c : cases) {
        // A failure in the loop reports the same source line for every row, so the trace names the
        // row by its command number and flags.
        SCOPED_TRACE(testing::Message() << int(c.command) << " project " << c.state.hasProject << " runs "
                                        << c.state.runs);
        EXPECT_EQ(commandAvailability(c.command, c.state), c.expected);
    }
}

TEST(CommandAvailability, OnlyRunningAndPausedProjectsCountAsRunning)
{
    // A null session is a valid argument and means that no project is open.
    EXPECT_FALSE(commandStateOf(nullptr, false).hasProject);
    ProjectRecord record;
    record.name = QStringLiteral("p");
    ProjectSession session(record);
    // The states are forced through the test access class, so no engine has to run to reach Paused
    // or Failed.
    for (auto state : {ProjectSession::Idle, ProjectSession::Queued, ProjectSession::Running, ProjectSession::Paused,
                       ProjectSession::Finished, ProjectSession::Failed, ProjectSession::Cancelled}) {
        ProjectSessionTestAccess::setState(session, state);
        // The state is taken again in every round, after the session has been changed.
        const CommandState s = commandStateOf(&session, true);
        EXPECT_TRUE(s.hasProject);
        EXPECT_EQ(s.runs, state == ProjectSession::Running || state == ProjectSession::Paused) << int(state);
        // A queued project may still be changed: its run has not begun.
        EXPECT_EQ(commandAvailability(Command::Import, s).allowed, !s.runs) << int(state);
    }
    // The loop ends on Cancelled, a state with no run behind it, so the session is put back to
    // Idle before its destructor runs.
    ProjectSessionTestAccess::setState(session, ProjectSession::Idle);
}

// A round trip alone would accept any set of distinct keys, so one key of each enum is also pinned
// to its text.
TEST(ViewKinds, KeysRoundTripAndUnknownKeysAreEmpty)
{
    for (ResultKind k : {ResultKind::At, ResultKind::Model, ResultKind::PointCloud, ResultKind::Ortho, ResultKind::Gaussian})
        EXPECT_EQ(resultKindFromKey(resultKindKey(k)), k);
    EXPECT_EQ(resultKindKey(ResultKind::PointCloud), QStringLiteral("pointcloud"));
    // An unknown key gives an empty optional, so the caller has to handle it and is not handed
    // some default kind.
    EXPECT_FALSE(resultKindFromKey(QStringLiteral("mesh")).has_value());
    for (SelectionKind k : {SelectionKind::Image, SelectionKind::Camera, SelectionKind::Gcp, SelectionKind::Result,
                            SelectionKind::Group})
        EXPECT_EQ(selectionKindFromKey(selectionKindKey(k)), k);
    EXPECT_EQ(selectionKindKey(SelectionKind::Gcp), QStringLiteral("gcp"));
    // A null string is treated in the same way as an unknown key.
    EXPECT_FALSE(selectionKindFromKey(QString()).has_value());
}

} // namespace
