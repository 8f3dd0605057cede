#pragma once
// The one door through which the studio asks the user something modal: message boxes, file and
// folder choosers, and opening a folder or link with the desktop. The studio talks to the real
// boxes; a test installs its own answers with `setCurrent`. Nothing else knows which it is.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

class UserPrompts
{
public:
    virtual ~UserPrompts();

    // The button the user pressed (QMessageBox::NoButton when the box was closed).
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // A box of plain text with two buttons in the caller's words; true when the accepting one was
    // pressed, false when the other one was or the box was closed.
    virtual bool offer(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        const QString& acceptText, const QString& rejectText);

    // Empty (or an empty list) when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);

    // A line of text (QInputDialog::getText); `ok` false when cancelled.
    virtual QString textInput(QWidget* parent, const QString& title, const QString& label, const QString& proposed,
                              bool* ok);
    // The CRS selector (CrsSelectorDialog::selectCrs): the chosen EPSG code, 0 when cancelled.
    virtual int chooseCrs(QWidget* parent, int initialEpsg);

    // Hands a folder or link to the desktop (QDesktopServices::openUrl); false when it refused.
    virtual bool openUrl(const QUrl& url);

    // The prompts in force: the real boxes unless a test installed others. `setCurrent(nullptr)`
    // restores the real ones; the caller keeps ownership of what it installs.
    static UserPrompts& current();
    static void setCurrent(UserPrompts* prompts);
};
