#pragma once
// The studio's one dark look and its icons: the application style, the logo and the tinted
// 24 x 24 line icons of the rail, the run button and the dialogs' window icons.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

class QApplication;

// Style, palette, font and style sheet, in this order.
void applyAppStyle(QApplication& app);
QIcon appIcon();
// ":/icon.svg" over a transparent size x size image.
QImage renderLogoImage(int size);
// A null icon for a name outside the family.
QIcon makeLineIcon(const QString& name, const QColor& colour);
