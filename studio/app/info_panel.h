#pragma once
// The middle pane of the project dock: a titled two-column table of facts about whatever was
// selected last in the project tree or a view. The main window fills it; the dock clears it on
// every refresh. GUI thread only.

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QLabel;
class QTableWidget;

class InfoPanel : public QWidget {
    Q_OBJECT
public:
    using Rows = QList<QPair<QString, QString>>;

    explicit InfoPanel(QWidget* parent = nullptr);

    // Title back to "信息", no rows.
    void clear();
    // The title and the (key, value) rows in order; keys grey, values wrapping as needed.
    void setRows(const QString& title, const Rows& rows);

    QLabel* titleLabel() const { return title; }
    QTableWidget* table() const { return rowsTable; }

private:
    QLabel* title = nullptr;
    QTableWidget* rowsTable = nullptr;
};
