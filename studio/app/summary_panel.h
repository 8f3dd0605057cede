#pragma once
// The lower pane of the project dock: a short rich-text summary of the open project's processing
// settings (task type, triangulation scene mode, reconstruction quality, outputs, coordinate
// systems). Every text is escaped before it enters the rich text, so a project file holding
// markup shows it as text. GUI thread only.

#include <QString>
#include <QStringList>
#include <QWidget>

class ProjectRecord;
class QLabel;

class SummaryPanel : public QWidget {
    Q_OBJECT
public:
    explicit SummaryPanel(QWidget* parent = nullptr);

    // Rebuilds the body from the record; null: no project open.
    void refresh(const ProjectRecord* record);

    // "椭球高" for 0, "正常高" for any other vertical mode.
    static QString heightModeText(int verticalMode);
    // One row of the body: the grey label, an ideographic space, the value; both escaped.
    static QString summaryRowHtml(const QString& label, const QString& value);
    // The outputs the task type produces with the record's flags, "空三成果" when none.
    static QStringList outputList(const ProjectRecord& record);
    // The whole body for a record, or the "no project" text for null.
    static QString summaryHtml(const ProjectRecord* record);

    QLabel* bodyLabel() const { return body; }

private:
    QLabel* body = nullptr;
};
