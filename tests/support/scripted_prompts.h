#pragma once
// Answers the studio's modal questions in a test, as a user would, and records what was asked.
// Install it for the scope of a test: `ScriptedPrompts prompts;` (it restores the real boxes when
// it goes). Answers are taken in order; with none left, a question answers `fallbackButton`, a
// chooser answers "cancelled".

#include "ui/user_prompts.h"

#include <QList>
#include <QQueue>

class ScriptedPrompts : public UserPrompts
{
public:
    struct Asked
    {
        QString kind;   // "question", "information", "warning", "critical", "offer", "open", "openMany", "dir", "save", "text", "crs", "url"
        QString title;
        QString text;
    };

    ScriptedPrompts() { UserPrompts::setCurrent(this); }
    ~ScriptedPrompts() override { UserPrompts::setCurrent(nullptr); }

    QQueue<QMessageBox::StandardButton> buttons;
    QQueue<QStringList> paths;   // one entry per chooser call (open, openMany, dir, save)
    QQueue<QString> texts;       // one per text input; none left: cancelled
    QQueue<int> crsCodes;        // one per CRS selector; none left: cancelled (0)
    QMessageBox::StandardButton fallbackButton = QMessageBox::No;
    bool urlOpens = true;
    QList<Asked> asked;
    QList<QUrl> openedUrls;
    QList<QMessageBox::Icon> offerIcons;  // the icon of each "offer", in order

    int count(const QString& kind) const
    {
        int n = 0;
        for (const Asked& a : asked)
            n += a.kind == kind ? 1 : 0;
        return n;
    }
    QString lastText() const { return asked.isEmpty() ? QString() : asked.last().text; }

    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        asked.append({QStringLiteral("question"), title, text});
        return buttons.isEmpty() ? fallbackButton : buttons.dequeue();
    }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        asked.append({QStringLiteral("information"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        asked.append({QStringLiteral("warning"), title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override
    {
        asked.append({QStringLiteral("critical"), title, text});
    }
    // Accepts when the next scripted button (else the fallback) is Yes or Ok.
    bool offer(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text, const QString&,
        const QString&) override
    {
        asked.append({QStringLiteral("offer"), title, text});
        offerIcons.append(icon);
        const QMessageBox::StandardButton b = buttons.isEmpty() ? fallbackButton : buttons.dequeue();
        return b == QMessageBox::Yes || b == QMessageBox::Ok;
    }
    QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        asked.append({QStringLiteral("open"), caption, QString()});
        const QStringList p = nextPaths();
        return p.isEmpty() ? QString() : p.first();
    }
    QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        asked.append({QStringLiteral("openMany"), caption, QString()});
        return nextPaths();
    }
    QString existingDirectory(QWidget*, const QString& caption, const QString&) override
    {
        asked.append({QStringLiteral("dir"), caption, QString()});
        const QStringList p = nextPaths();
        return p.isEmpty() ? QString() : p.first();
    }
    QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        asked.append({QStringLiteral("save"), caption, QString()});
        const QStringList p = nextPaths();
        return p.isEmpty() ? QString() : p.first();
    }
    QString textInput(QWidget*, const QString& title, const QString& label, const QString& proposed, bool* ok) override
    {
        asked.append({QStringLiteral("text"), title, label + QLatin1Char('|') + proposed});
        if (ok)
            *ok = !texts.isEmpty();
        return texts.isEmpty() ? QString() : texts.dequeue();
    }
    int chooseCrs(QWidget*, int initialEpsg) override
    {
        asked.append({QStringLiteral("crs"), QString(), QString::number(initialEpsg)});
        return crsCodes.isEmpty() ? 0 : crsCodes.dequeue();
    }
    bool openUrl(const QUrl& url) override
    {
        asked.append({QStringLiteral("url"), QString(), url.toString()});
        openedUrls.append(url);
        return urlOpens;
    }

private:
    QStringList nextPaths() { return paths.isEmpty() ? QStringList() : paths.dequeue(); }
};
