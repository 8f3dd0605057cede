#pragma once
// A tile server for the map tests, on loopback only: one listener on each of 127.0.0.1 to
// 127.0.0.<hosts> with the same port, so the four mirror hosts of a source can all be served.
// Every GET gets a 256 x 256 PNG of a colour made from its path, with a day-long cache header,
// except the paths listed as missing, which get a 404, those listed as garbage, which get bytes
// that are no picture (with the same cache header), and those listed as huge, which get a
// one-colour PNG of 5500 x 5500 px. Requests are recorded with the host they reached and their
// User-Agent.

#include <QBuffer>
#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

struct TileRequest {
    QString path;
    QString host;  // the loopback address the request reached
    QByteArray userAgent;
};

class MapTileServer
{
public:
    explicit MapTileServer(int hosts = 1)
    {
        for (int attempt = 0; attempt < 20 && m_servers.size() < size_t(hosts); ++attempt) {
            m_servers.clear();
            quint16 port = 0;
            for (int i = 1; i <= hosts; ++i) {
                auto server = std::make_unique<QTcpServer>();
                if (!server->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)), port))
                    break;
                port = server->serverPort();
                QTcpServer* raw = server.get();
                QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] { accept(raw); });
                m_servers.push_back(std::move(server));
            }
        }
    }

    bool ok() const { return !m_servers.empty(); }
    quint16 port() const { return m_servers.empty() ? 0 : m_servers.front()->serverPort(); }
    QString origin(int host = 1) const { return QStringLiteral("http://127.0.0.%1:%2").arg(host).arg(port()); }
    // "http://127.0.0.%1:<port>", the pattern of a source with mirrors.
    QString mirrorPattern() const { return QStringLiteral("http://127.0.0.%1:") + QString::number(port()); }

    void stop()
    {
        for (auto& s : m_servers)
            s->close();
    }

    QList<QString> missing;
    QList<QString> garbage;
    QList<QString> huge;
    QList<TileRequest> requests;

    int count(const QString& path) const
    {
        int n = 0;
        for (const TileRequest& r : requests)
            n += r.path == path ? 1 : 0;
        return n;
    }

    // The colour every served tile of this path is painted in.
    static QRgb colourFor(const QString& path)
    {
        const uint h = qHash(path);
        return qRgb(40 + h % 200, 40 + (h / 200) % 200, 40 + (h / 40000) % 200);
    }

private:
    void accept(QTcpServer* server)
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                answer(socket, buffer->left(end));
                buffer->clear();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        TileRequest r;
        r.path = QString::fromLatin1(requestLine.value(1));
        r.host = socket->localAddress().toString();
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                r.userAgent = line.mid(11).trimmed();
        requests.append(r);

        QByteArray reply;
        if (missing.contains(r.path)) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (garbage.contains(r.path)) {
            const QByteArray junk(3000, 'x');
            reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public, max-age=86400\r\n"
                    "Connection: close\r\nContent-Length: "
                    + QByteArray::number(junk.size()) + "\r\n\r\n" + junk;
        } else {
            const int side = huge.contains(r.path) ? 5500 : 256;
            QImage image(side, side, QImage::Format_RGB32);
            image.fill(colourFor(r.path));
            QByteArray png;
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            image.save(&out, "PNG");
            reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public, max-age=86400\r\n"
                    "Connection: close\r\nContent-Length: "
                    + QByteArray::number(png.size()) + "\r\n\r\n" + png;
        }
        socket->write(reply);
        socket->disconnectFromHost();
    }

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
};
