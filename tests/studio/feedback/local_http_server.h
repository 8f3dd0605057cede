#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the feedback tests: it records every request (method,
// target, headers, body) and answers each with what the test's handler says, or holds the
// connection open without answering, or answers with a body that never ends (sent as fast as the
// client takes it, or one byte at a time). One request per connection.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

class LocalHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hold = false; // keep the connection open and never answer
        QByteArray extraHeaders; // whole header lines, each ending in CRLF
        bool endless = false;    // after the body, blanks for ever, as fast as they are taken
        int trickleMs = 0;       // with endless: one blank every trickleMs instead
    };

    std::function<Answer(const Request&)> handler = [](const Request&) { return Answer{200, "{\"code\":0}"}; };
    QList<Request> requests;
    int connections = 0;
    int closedWhileHeld = 0; // held connections the client went away from
    qint64 streamed = 0;     // bytes of endless bodies written so far

    LocalHttpServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(socket);
        });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    void close() { server.close(); }

    // Answers with a JSON body.
    void answerWith(int status, const QByteArray& body, const QByteArray& type = "application/json")
    {
        handler = [=](const Request&) { return Answer{status, body, type}; };
    }

private:
    void serve(QTcpSocket* socket)
    {
        ++connections;
        auto buffer = std::make_shared<QByteArray>();
        auto held = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, held] {
            if (*held)
                ++closedWhileHeld;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, held] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0 || *held)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            requests.append(request);
            const Answer answer = handler(request);
            if (answer.hold) {
                *held = true;
                return;
            }
            if (answer.endless) {
                *held = true;
                streamForever(socket, answer);
                return;
            }
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nContent-Type: " +
                                  answer.contentType + "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                                  "\r\n" + answer.extraHeaders + "Connection: close\r\n\r\n" + answer.body;
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    void streamForever(QTcpSocket* socket, const Answer& answer)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nContent-Type: " + answer.contentType +
                      "\r\n" + answer.extraHeaders + "Connection: close\r\n\r\n" + answer.body);
        if (answer.trickleMs > 0) {
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    streamed += socket->write(" ");
            });
            timer->start(answer.trickleMs);
            return;
        }
        const QByteArray chunk(256 * 1024, ' ');
        const auto more = [this, socket, chunk] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
                streamed += socket->write(chunk);
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QTcpServer server;
};
