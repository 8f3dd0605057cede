#pragma once
// The floating "分析工具" window: picks the measuring tool of the 2D view (point, line, area) and
// reports it; volume and flood analysis are shown, not yet available. Closing it in any way —
// the window button or Escape — ends measuring.

#include <QDialog>

class QLabel;
class QPushButton;

class AnalysisPanel : public QDialog
{
    Q_OBJECT
public:
    explicit AnalysisPanel(QWidget* parent = nullptr);

    int currentMode() const { return mode; }

signals:
    // 0 no measuring, 1 point, 2 line (distance), 3 area.
    void measureModeSelected(int mode);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes a dialog through reject(), which passes no close event.
    void reject() override;

private:
    QPushButton* makeToolButton(const QString& text, bool comingSoon);
    void chooseMode(int clicked);
    void endMeasuring();

    QPushButton* pointButton = nullptr;
    QPushButton* lineButton = nullptr;
    QPushButton* areaButton = nullptr;
    QPushButton* volumeButton = nullptr;
    QPushButton* floodButton = nullptr;
    QLabel* hintLabel = nullptr;
    int mode = 0;
    bool inCloseEvent = false;
};
