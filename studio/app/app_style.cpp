#include "app/app_style.h"

#include <QApplication>

void applyAppStyle(QApplication&) {}
QIcon appIcon() { return QIcon(); }
QImage renderLogoImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
QIcon makeLineIcon(const QString&, const QColor&) { return QIcon(); }
