#pragma once
// What the studio's entry does besides building the main window: the build information of
// "--build-info", the splash screen, and the silent update check armed after the window shows.

#include <QByteArray>
#include <QImage>
#include <QString>

class QMovie;
class QSplashScreen;
class QWidget;

// Delay between showing the main window and the silent update check.
constexpr int kUpdateCheckDelayMs = 45000;

// One "key=value\n" line per build value: channel, version, ui_commit, build_date.
QString buildInfoText();

// When the first argument is exactly "--build-info": writes the text (UTF-8) to the file named by
// the second argument when there is one (replacing it; an unwritable file is skipped), then to
// `out`, and returns true. Otherwise false and nothing is written.
bool answerBuildInfo(int argc, char** argv, QByteArray* out);

// Qt's own texts (standard buttons, the file dialog, message boxes, network errors) in Chinese, as
// the rest of the window: Qt's zh_CN catalogue from its translations folder, installed on the
// application. False (and Qt's English kept) when the catalogue is not installed.
bool installQtTranslations();

// The splash: the animation beside the program when it plays, else the drawn 520 x 300 picture.
// `movie` gets the running animation or null; the caller shows, finishes and deletes both.
QSplashScreen* createSplash(QMovie** movie);
// The drawn splash picture.
QImage drawnSplashImage();

// The silent update check of the start (asks the maker's service once, shows nothing unless a
// newer version exists). Called by the single-shot timer `main` arms.
void startupUpdateCheck(QWidget* mainWindow);
// Arms that timer, with the main window as its context.
void armStartupUpdateCheck(QWidget* mainWindow);
