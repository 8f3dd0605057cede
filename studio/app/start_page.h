#pragma once
// The main window's first page: the product logo, the entry buttons for a new and an existing
// project, and the recent projects as cards with a delete button. It only emits signals; the
// main window acts on them and calls `refresh` whenever the recent list may have changed.

#include <QSize>
#include <QString>
#include <QWidget>

class QFontMetrics;
class QListWidget;
class QListWidgetItem;
class QPushButton;
struct RecentProjectRow;

// The two- or three-part text of a recent project's card.
QString startPageRowText(const RecentProjectRow& row);
// A card's text with each line elided in the middle to `width` pixels: a long name or folder keeps
// its start and its end (the time and the status word stay in sight).
QString elidedCardText(const QString& text, const QFontMetrics& metrics, int width);
// The logical size the wide logo is shown at for an SVG of that default size.
QSize startPageLogoSize(QSize svgDefaultSize);

class StartPage : public QWidget {
    Q_OBJECT
public:
    explicit StartPage(QWidget* parent = nullptr);

    void refresh();

    QListWidget* recentList = nullptr;
    QPushButton* deleteButton = nullptr;

signals:
    void newProjectRequested();
    void openDialogRequested();
    void openProjectRequested(const QString& dir);
    void deleteProjectRequested(const QString& dir);

protected:
    // The run state of an open project changes the database behind the cards (its status
    // word); the page reads it again whenever the user comes back to it.
    void showEvent(QShowEvent* event) override;
    // A card never runs past the list: its lines are elided to the list's width while it is
    // shown (again at each resize), with the whole text in its tool tip.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSelectionChanged();
    void onDeleteClicked();
    void onItemDoubleClicked(QListWidgetItem* item);
    QString currentDir() const;
    void elideCards();
};
