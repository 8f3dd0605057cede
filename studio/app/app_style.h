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
// The application icon at 16 to 256 px; null while ":/icon.svg" does not load.
QIcon appIcon();
// ":/icon.svg" over a transparent size x size image.
QImage renderLogoImage(int size);
// A null icon for a name outside the family.
QIcon makeLineIcon(const QString& name, const QColor& colour);
// The SVG body of a line icon ("%1" where the icon colour goes); empty for an unknown name.
QString lineIconBody(const QString& name);
// The line icons' names, in the order of the family.
QStringList lineIconNames();

// The family of the application font; Noto CJK stands in where "Microsoft YaHei UI" is missing.
QString appFontFamily();

// Makes the embedded resources (":/icon.svg", ":/ui/...") reachable; the studio library is static,
// so its resource object is only linked in through this call. Safe to call any number of times.
void ensureAppResources();
