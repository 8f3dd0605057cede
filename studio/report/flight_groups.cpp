/*
 * Assigns the photos of a result to numbered groups and counts them. Capture times are read first;
 * if enough are valid, the photos are sorted by time and one pass cuts the sequence at long
 * pauses. Otherwise a hash of folder names hands out group numbers in order of first appearance.
 * Both paths use the group number as the index into labels and photoCounts, so the two lists must
 * grow together.
 */
#include "report/flight_groups.h"

#include "scene/exif_metadata.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

constexpr int kMaxTimedPhotos = 6000;
constexpr qint64 kFlightGapSeconds = 900;

// The name of the folder that holds the photo ('/' or '\\' separated).
QString folderKey(const QString& imagePath)
{
    QString path = imagePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    const QString parent = path.left(slash);
    const qsizetype before = parent.lastIndexOf(QLatin1Char('/'));
    const QString name = parent.mid(before + 1);
    // "C:" is the root of a drive, not a folder.
    if (name.size() == 2 && name[1] == QLatin1Char(':'))
        return {};
    return name;
}

QString flightLabel(int number, const QDateTime& start, const QDateTime& end)
{
    return QStringLiteral("架次 %1（%2–%3）")
        .arg(QString::number(number), start.toString(QStringLiteral("MM-dd HH:mm")), end.toString(QStringLiteral("HH:mm")));
}

} // namespace

FlightGroups groupPhotosByFlight(const scene::AtResult& result)
{
    FlightGroups g;
    const int n = int(result.photos.size());
    // In time grouping, a photo without a valid time keeps this -1.
    g.groupOfPhoto.fill(-1, n);

    std::vector<QDateTime> times;
    int timed = 0;
    if (n >= 1 && n <= kMaxTimedPhotos) {
        times.resize(size_t(n));
        for (int j = 0; j < n; ++j) {
            times[size_t(j)] = readExifDateTime(result.photos[j].imagePath);
            if (times[size_t(j)].isValid())
                ++timed;
        }
    }

    // The half is an integer division: 2 timed photos of 5 are enough, as 5 / 2 is 2. The test for
    // 0 catches a single untimed photo, where n / 2 is also 0, and keeps order non-empty below.
    if (timed == 0 || timed < n / 2) {
        QHash<QString, int> groupByKey;
        for (int j = 0; j < n; ++j) {
            const QString key = folderKey(result.photos[j].imagePath);
            auto found = groupByKey.constFind(key);
            if (found == groupByKey.constEnd()) {
                found = groupByKey.insert(key, int(g.labels.size()));
                g.labels.append(key.isEmpty() ? QStringLiteral("（根目录）") : key);
                g.photoCounts.append(0);
            }
            g.groupOfPhoto[j] = *found;
            ++g.photoCounts[*found];
        }
        return g;
    }

    g.byTime = true;
    std::vector<int> order;
    order.reserve(size_t(timed));
    for (int j = 0; j < n; ++j) {
        if (times[size_t(j)].isValid())
            order.push_back(j);
    }
    std::sort(order.begin(), order.end(), [&times](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });
    g.firstTime = times[size_t(order.front())];
    g.lastTime = times[size_t(order.back())];

    QDateTime groupStart;
    QDateTime previous;
    for (size_t k = 0; k < order.size(); ++k) {
        const QDateTime& t = times[size_t(order[k])];
        // The pause counts from the previous photo, not from the start of the flight. Photos at
        // 10:00, 10:10, 10:25 and 10:41 leave 600, 900 and 960 seconds, so the last one opens
        // flight 2.
        if (k == 0 || previous.secsTo(t) > kFlightGapSeconds) {
            if (k != 0)
                g.labels.last() = flightLabel(int(g.labels.size()), groupStart, previous);
            // An empty label holds the place until the flight's end is known; the size of labels
            // is then its number, counted from 1.
            g.labels.append(QString());
            g.photoCounts.append(0);
            groupStart = t;
        }
        const int current = int(g.labels.size()) - 1;
        g.groupOfPhoto[order[k]] = current;
        ++g.photoCounts[current];
        previous = t;
    }
    g.labels.last() = flightLabel(int(g.labels.size()), groupStart, previous);
    return g;
}
