#pragma once
// The silent update check: asks the maker's service for the newest "stable" version and, when
// one is offered, shows it with a 前往下载 button that opens the download page. Only an offered
// update is shown; a current version or any failure (no reply, time-out, unreadable body, a
// non-zero code) ends without a word. The service's texts are shown as plain text, and only an
// http or https download link is ever opened. GUI thread only (a nested event loop waits).

#include "feedback/server_api.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

class QWidget;

// What the service's answer offers the user.
struct UpdateOffer {
    bool offered = false;
    bool force = false;   // the current version is below the lowest supported one
    QString text;         // the box's text
    QUrl downloadUrl;     // empty unless an http or https link was given
};

namespace UpdateChecker {

inline constexpr int kTimeoutMs = 8000;
// The start-up check runs this long after the main window is shown.
inline constexpr int kStartupDelayMs = 45000;

// The application version cut to 32 characters.
QString currentVersion();
// GET apiBase + "/client/version?current=…&channel=…", waited for at most 8 s.
ApiResult fetchLatest(const QString& channel);
// The offer in a result (none unless ok, code 0, "latest" not null and "hasUpdate" true).
UpdateOffer offerFrom(const ApiResult& result, const QString& current);
// Fetches "stable" and offers an available update with `parent` as the box's parent.
void check(QWidget* parent);
// The start-up timer's slot: the check with the main window as parent.
void startupCheck(QWidget* mainWindow);

} // namespace UpdateChecker
