#pragma once
// The thin strip under a project's view: four rounded boxes for the stages data import,
// triangulation, reconstruction and 2D reconstruction, each with its name, a green fill for its
// progress and a percentage or a check mark, read straight from the bound session.

#include "core/project_session.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

// How one stage box is drawn.
struct StageBoxLook {
    QColor box;
    QColor fill;      // invalid: no fill
    double fillFraction = 0;  // of the box width
    QString text;
    QColor textColour;
};
StageBoxLook stageBoxLook(const QString& name, bool enabled, int progress);
// The box of stage i (0..3) in a bar of width w and height h.
QRectF stageBoxRect(int i, double w, double h);

class StageProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr double kBoxHeight = 22;

    explicit StageProgressBar(QWidget* parent = nullptr);

    void setSession(ProjectSession* session);
    ProjectSession* boundSession() const { return session; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ProjectSession> session;
};
