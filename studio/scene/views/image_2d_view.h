#pragma once
// The photograph and orthophoto view, with its measuring tools (point, distance, area).

#include <QGraphicsView>
#include <QString>

class Image2DView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit Image2DView(QWidget* parent = nullptr);
    ~Image2DView() override;

    // metresPerPixel 0 or less: measurements in pixels.
    void loadImage(const QString& path, double metresPerPixel);
    bool hasImage() const;
    void setMeasureEnabled(bool on);
    // 0 off, 1 point, 2 distance, 3 area.
    void setMeasureMode(int mode);

signals:
    void measureUpdated(const QString& text);
};
