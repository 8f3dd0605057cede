#include "ui/user_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

#include "ui/crs_selector_dialog.h"

namespace {
UserPrompts* g_installed = nullptr;

// Every box shows its text as plain text: it carries project names, paths and values from files,
// which must never be read as markup (a name like "<img src=…>" would load and draw a picture).
QMessageBox::StandardButton runBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    return box.standardButton(box.clickedButton());
}
} // namespace

UserPrompts::~UserPrompts() = default;

QMessageBox::StandardButton UserPrompts::question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return runBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UserPrompts::warningQuestion(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return runBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

void UserPrompts::information(QWidget* parent, const QString& title, const QString& text)
{
    runBox(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void UserPrompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    runBox(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void UserPrompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    runBox(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool UserPrompts::offer(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    const QString& acceptText, const QString& rejectText)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    box.addButton(rejectText, QMessageBox::RejectRole);
    box.exec();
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
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, proposed, ok);
}

int UserPrompts::chooseCrs(QWidget* parent, int initialEpsg)
{
    return CrsSelectorDialog::selectCrs(parent, initialEpsg);
}

QMessageBox::StandardButton UserPrompts::saveDiscardCancel(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Save)->setText(QStringLiteral("保存"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("不保存"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    return answer == QMessageBox::Save || answer == QMessageBox::Discard ? QMessageBox::StandardButton(answer)
                                                                         : QMessageBox::Cancel;
}

bool UserPrompts::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

UserPrompts& UserPrompts::current()
{
    static UserPrompts real;
    return g_installed ? *g_installed : real;
}

void UserPrompts::setCurrent(UserPrompts* prompts)
{
    g_installed = prompts;
}
