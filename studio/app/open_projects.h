#pragma once
// What the main window's rooms may ask of the project tabs: which project the current tab shows,
// and the view of an open project. Everything else about tabs stays with the tabs.

class ProjectSession;
class ViewportWidget;

class OpenProjects {
public:
    virtual ~OpenProjects() = default;

    // The project of the current tab; null on the start tab.
    virtual ProjectSession* currentSession() const = 0;
    // The view of an open project; null for one that has none (or is closed).
    virtual ViewportWidget* viewportOf(ProjectSession* session) const = 0;

    // The view still belongs to an open project (a closed tab's view lingers until it is deleted).
    virtual bool isOpenView(const ViewportWidget* viewport) const = 0;

    ViewportWidget* currentViewport() const
    {
        ProjectSession* s = currentSession();
        return s ? viewportOf(s) : nullptr;
    }
};
