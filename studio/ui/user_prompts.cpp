/*
 * Passes each request for user input to the matching Qt dialog, the CRS selector or the desktop.
 * Callers fetch the object from current() and use its virtual methods, so an installed substitute
 * can answer without a window appearing. The dialogs are modal and their calls return only once
 * the user has answered.
 */
#include "ui/user_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

#include "ui/crs_selector_dialog.h"

namespace {
// Not owned; null selects the built-in prompts. An installed object must stay alive until
// setCurrent replaces it, because current() hands out a reference to it.
UserPrompts* g_installed = nullptr;
}

UserPrompts::~UserPrompts() = default;

QMessageBox::StandardButton UserPrompts::question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void UserPrompts::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void UserPrompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void UserPrompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

bool UserPrompts::offer(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    const QString& acceptText, const QString& rejectText)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    // Markup in the text is shown as typed; the default setting would guess and might render it as
    // rich text.
    box.setTextFormat(Qt::PlainText);
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    box.addButton(rejectText, QMessageBox::RejectRole);
    box.exec();
    // Compared by pointer, since exec() gives no usable standard button for buttons added with
    // custom text.
    return box.clickedButton() == accept;
}

QString UserPrompts::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList UserPrompts::openFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString UserPrompts::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString UserPrompts::saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString UserPrompts::textInput(QWidget* parent, const QString& title, const QString& label, const QString& proposed,
                               bool* ok)
{
    // Cancelling returns an empty string, just like confirming an empty field; only `ok` tells the
    // two apart.
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, proposed, ok);
}

int UserPrompts::chooseCrs(QWidget* parent, int initialEpsg)
{
    return CrsSelectorDialog::selectCrs(parent, initialEpsg);
}

bool UserPrompts::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

UserPrompts& UserPrompts::current()
{
    // Built on the first call and kept until the program ends, so the reference stays valid
    // between calls.
    static UserPrompts real;
    // Decided anew on every call: fetch the prompts when they are needed, as a stored reference
    // would not follow a later setCurrent.
    return g_installed ? *g_installed : real;
}

void UserPrompts::setCurrent(UserPrompts* prompts)
{
    g_installed = prompts;
}
