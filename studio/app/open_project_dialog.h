#pragma once
// The dialog behind "open project": the recent projects whose folder still holds a project file,
// each with the run state its project file stores, and a folder browser for any other project.
// Its only result is the chosen folder.

#include <QColor>
#include <QDialog>
#include <QString>

class QListWidget;
class QListWidgetItem;

class OpenProjectDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenProjectDialog(QWidget* parent = nullptr);

    // Meaningful after an accepted exec, and then never empty.
    QString selectedDir() const { return m_selectedDir; }

    // The label and colour of a project file's run-state word.
    static QString statusLabel(const QString& state);
    static QColor statusColor(const QString& state);

    QListWidget* list = nullptr;

private:
    void fillRecentList();
    void acceptItem(QListWidgetItem* item);
    void browseDirectory();

    QString m_selectedDir;
};
