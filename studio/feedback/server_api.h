#pragma once
// The studio's small client of the maker's JSON-over-HTTP service: requests against the base URL
// of the setting "account/apiBase", one shared network access manager, a synchronous wait with a
// time-out (the event loop keeps running meanwhile, so callers may be re-entered), and the
// service's envelope {"code", "message", "data"} unpacked into an `ApiResult`. GUI thread only.

#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

struct ApiResult {
    bool ok = false;    // a reply arrived in time, without transport error, and its body is a JSON object
    int code = -1;      // the envelope's "code"; -1 when missing or not an integer
    QString message;    // the envelope's "message", or the failure text when not ok
    QJsonValue data;    // the envelope's "data"
};

namespace ServerApi {

// The setting "account/apiBase" without trailing slashes.
QString apiBase();
// A request with the JSON content type and Accept headers.
QNetworkRequest makeRequest(const QUrl& url);
// The process-wide manager, a child of the application object, made on first use.
QNetworkAccessManager* network();
// Waits for the reply (at most timeoutMs) and unpacks it; the reply is scheduled for deletion.
ApiResult waitReply(QNetworkReply* reply, int timeoutMs);
// The envelope of a body: ok false with "服务端响应无法解析" unless it is a JSON object.
ApiResult parseEnvelope(const QByteArray& body);

} // namespace ServerApi
