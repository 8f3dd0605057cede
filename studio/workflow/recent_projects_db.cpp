#include "workflow/recent_projects_db.h"

#include "core/studio_settings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <algorithm>

namespace RecentProjectsDb {

namespace {
const QString kConnection = QStringLiteral("tessaly_projects");

// One write that could not be done yet: the statement and its values, bound as taken.
struct PendingWrite {
    QString dir;
    QString statement;
    QVariantList values;
    enum Kind { Upsert, Status, Remove } kind;
};

// Writes another process kept out (its lock outlasted the busy time-out), oldest first. They
// are tried again before every later operation, so the next state change carries them in.
QList<PendingWrite>& pendingWrites()
{
    static QList<PendingWrite> writes;
    return writes;
}

bool tableMade = false;

// The rows of the last list that could be read: while the file is held, the list is that.
QList<RecentProjectRow>& lastReadRows()
{
    static QList<RecentProjectRow> rows;
    return rows;
}

enum class Outcome { Done, KeptOut, Failed };

// Kept out: another connection holds the file (SQLITE_BUSY or SQLITE_LOCKED); worth another try.
Outcome outcomeOf(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ? Outcome::KeptOut : Outcome::Failed;
}

Outcome run(QSqlDatabase& db, const QString& statement, const QVariantList& values)
{
    QSqlQuery q(db);
    if (!q.prepare(statement))
        return outcomeOf(q.lastError());
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec() ? Outcome::Done : outcomeOf(q.lastError());
}

void makeTable(QSqlDatabase& db)
{
    if (tableMade)
        return;
    QSqlQuery create(db);
    tableMade = create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS projects ( dir TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                           "status TEXT DEFAULT '', created TEXT, last_opened TEXT)"));
}

// Writes what waits, in order, and stops at the first that is still kept out; false then.
bool flushPending(QSqlDatabase& db)
{
    QList<PendingWrite>& writes = pendingWrites();
    if (writes.isEmpty())
        return true;
    makeTable(db);
    while (!writes.isEmpty()) {
        // A write the file refuses for another reason would never go in: it is let go.
        if (run(db, writes.first().statement, writes.first().values) == Outcome::KeptOut)
            return false;
        writes.removeFirst();
    }
    return true;
}

void writeOrKeep(PendingWrite w)
{
    QSqlDatabase db = open();
    if (!db.isOpen())
        return;
    // While the file is held, one wait per call: a write behind a kept-out one is not tried.
    if (flushPending(db) && run(db, w.statement, w.values) != Outcome::KeptOut)
        return;
    QList<PendingWrite>& writes = pendingWrites();
    // Only the latest state word of a folder matters.
    if (w.kind == PendingWrite::Status) {
        for (qsizetype i = writes.size() - 1; i >= 0; --i) {
            if (writes[i].kind == PendingWrite::Status && writes[i].dir == w.dir) {
                writes.removeAt(i);
                break;
            }
        }
    }
    if (writes.size() >= kMaxPendingWrites) {
        qWarning().noquote() << QStringLiteral("最近项目库被占用，未能记下：%1").arg(writes.first().dir);
        writes.removeFirst();
    }
    writes.append(std::move(w));
}
} // namespace

int pendingWriteCount()
{
    return int(pendingWrites().size());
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
    QSqlDatabase db = QSqlDatabase::database(kConnection, true);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(databasePath());
        // The GUI thread asks: while another process holds the file, give up after a moment
        // (the write waits in the queue) instead of Qt's five seconds per statement.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    if (!db.isOpen() && db.open()) {
        tableMade = false;
        makeTable(db);
        // The older studio kept its recent list in the settings; only the stale key goes.
        StudioSettings::forgetLegacyRecentProjects();
    }
    return db;
}

void upsert(const QString& name, const QString& dir)
{
    writeOrKeep({dir,
           QStringLiteral("INSERT INTO projects(dir, name, status, created, last_opened) VALUES(?, ?, '', ?, ?) "
                          "ON CONFLICT(dir) DO UPDATE SET name=excluded.name, last_opened=excluded.last_opened"),
           {dir, name, timestamp(), timestamp()}, PendingWrite::Upsert});
}

QList<RecentProjectRow> list()
{
    QList<RecentProjectRow> rows;
    QSqlDatabase db = open();
    if (!db.isOpen())
        return rows;
    QSqlQuery q(db);
    if (flushPending(db) && q.exec(QStringLiteral("SELECT name, dir, last_opened, status FROM projects ORDER BY last_opened DESC LIMIT 50"))) {
        while (q.next())
            rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
        lastReadRows() = rows;
    } else {
        rows = lastReadRows();
    }
    // What still waits to be written shows as if it were: the list loses nothing meanwhile.
    for (const PendingWrite& w : pendingWrites()) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const RecentProjectRow& r) { return r.dir == w.dir; });
        switch (w.kind) {
        case PendingWrite::Upsert:
            if (it != rows.end()) {
                it->name = w.values.value(1).toString();
                it->lastOpened = w.values.value(3).toString();
            } else {
                rows.append({w.values.value(1).toString(), w.dir, w.values.value(3).toString(), QString()});
            }
            break;
        case PendingWrite::Status:
            if (it != rows.end())
                it->status = w.values.value(0).toString();
            break;
        case PendingWrite::Remove:
            if (it != rows.end())
                rows.erase(it);
            break;
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecentProjectRow& a, const RecentProjectRow& b) { return a.lastOpened > b.lastOpened; });
    if (rows.size() > 50)
        rows.resize(50);
    return rows;
}

void remove(const QString& dir)
{
    writeOrKeep({dir, QStringLiteral("DELETE FROM projects WHERE dir=?"), {dir}, PendingWrite::Remove});
}

void setStatus(const QString& dir, const QString& status)
{
    writeOrKeep({dir, QStringLiteral("UPDATE projects SET status=? WHERE dir=?"), {status, dir}, PendingWrite::Status});
}

} // namespace RecentProjectsDb
