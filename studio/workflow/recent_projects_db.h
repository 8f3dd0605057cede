#pragma once
// The studio's list of projects created or opened on this machine: the SQLite file
// "Tessaly/projects.db" under the writable generic data location, reached through one named Qt
// SQL connection that stays open for the life of the process. Every value is bound, never pasted
// into a statement. Nothing here reports a failure: without a database the studio simply has no
// recent list. GUI thread only.

#include <QList>
#include <QSqlDatabase>
#include <QString>

struct RecentProjectRow {
    QString name;
    QString dir;
    QString lastOpened;
    QString status;
};

namespace RecentProjectsDb {

// The connection "tessaly_projects", opened (and the table made) on first use; open or not.
QSqlDatabase open();
// Full path of "projects.db"; makes its folder.
QString databasePath();
// Local time now, "yyyy-MM-dd HH:mm".
QString timestamp();

// Adds the folder, or renames it and stamps it opened now; status and creation time stay.
void upsert(const QString& name, const QString& dir);
// The 50 most recently opened, newest first.
QList<RecentProjectRow> list();
void remove(const QString& dir);
// Only changes a folder that has a row.
void setStatus(const QString& dir, const QString& status);

} // namespace RecentProjectsDb
