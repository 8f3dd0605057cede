/*
 * Keeps the recent-projects table in SQLite, one row per project folder. Each operation first
 * calls open(), which finds or registers the named connection, and gives up quietly when that
 * connection is not open. Statements are prepared, then bound by position, so the order of the
 * bind calls has to follow the placeholders. The time text from timestamp() is also the sort key
 * of list().
 */
#include "workflow/recent_projects_db.h"

#include "core/studio_settings.h"

#include <QDateTime>
#include <QDir>
#include <QSqlQuery>
#include <QStandardPaths>

namespace RecentProjectsDb {

namespace {
const QString kConnection = QStringLiteral("tessaly_projects");
}

QString databasePath()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tessaly");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/projects.db");
}

QString timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QSqlDatabase open()
{
    // Gives an invalid object while the name is unregistered, so addDatabase runs once and later
    // calls reuse the connection.
    QSqlDatabase db = QSqlDatabase::database(kConnection, true);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(databasePath());
    }
    if (!db.isOpen() && db.open()) {
        QSqlQuery create(db);
        // IF NOT EXISTS keeps the rows of earlier runs.
        create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS projects ( dir TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                   "status TEXT DEFAULT '', created TEXT, last_opened TEXT)"));
        // The older studio kept its recent list in the settings; only the stale key goes.
        StudioSettings::forgetLegacyRecentProjects();
    }
    return db;
}

void upsert(const QString& name, const QString& dir)
{
    QSqlDatabase db = open();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    // A known folder hits the primary key and takes the conflict branch, where "excluded" is the
    // row that could not be inserted.
    if (!q.prepare(QStringLiteral("INSERT INTO projects(dir, name, status, created, last_opened) VALUES(?, ?, '', ?, ?) "
                                  "ON CONFLICT(dir) DO UPDATE SET name=excluded.name, last_opened=excluded.last_opened")))
        return;
    q.addBindValue(dir);
    q.addBindValue(name);
    q.addBindValue(timestamp());
    q.addBindValue(timestamp());
    q.exec();
}

QList<RecentProjectRow> list()
{
    QList<RecentProjectRow> rows;
    QSqlDatabase db = open();
    if (!db.isOpen())
        return rows;
    QSqlQuery q(db);
    // The text runs from year to minute with padded numbers, so text order is time order. The
    // column order matches the value indexes and the fields of RecentProjectRow.
    if (!q.exec(QStringLiteral("SELECT name, dir, last_opened, status FROM projects ORDER BY last_opened DESC LIMIT 50")))
        return rows;
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
    return rows;
}

void remove(const QString& dir)
{
    QSqlDatabase db = open();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("DELETE FROM projects WHERE dir=?")))
        return;
    q.addBindValue(dir);
    q.exec();
}

void setStatus(const QString& dir, const QString& status)
{
    QSqlDatabase db = open();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    // Here the status placeholder comes first, so it is bound before the folder.
    if (!q.prepare(QStringLiteral("UPDATE projects SET status=? WHERE dir=?")))
        return;
    q.addBindValue(status);
    q.addBindValue(dir);
    q.exec();
}

} // namespace RecentProjectsDb
