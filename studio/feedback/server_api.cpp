/*
 * Carries one exchange with a JSON service from URL to unpacked result. A caller builds a request,
 * starts it on the shared manager and passes the reply to waitReply, which blocks in a nested
 * event loop until the reply finishes or a timer fires. Time-outs and transport errors become a
 * result with ok false and a message; a reply without error goes on to parseEnvelope.
 */
#include "feedback/server_api.h"

#include "core/studio_settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <climits>
#include <cmath>

namespace ServerApi {

namespace {

// "code" as an integer; -1 when it is missing or not an integral number.
int integralCode(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // The range test must come before the cast, since converting an out-of-range double to int is
    // undefined. 3.0 gives 3, while 3.5 and 1e12 give -1.
    if (!std::isfinite(d) || d != std::floor(d) || d < INT_MIN || d > INT_MAX)
        return -1;
    return static_cast<int>(d);
}

} // namespace

QString apiBase()
{
    QString base = StudioSettings::apiBase();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    return request;
}

QNetworkAccessManager* network()
{
    // Created on the first call and parented to the application object of that moment, so that
    // object has to exist before anyone calls this.
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

ApiResult parseEnvelope(const QByteArray& body)
{
    ApiResult result;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        result.message = QStringLiteral("服务端响应无法解析");
        return result;
    }
    const QJsonObject envelope = doc.object();
    // From here ok only says that the body was a JSON object; a service-level refusal still shows
    // in code, so callers test both.
    result.ok = true;
    result.code = integralCode(envelope.value(QLatin1String("code")));
    result.message = envelope.value(QLatin1String("message")).toString();
    result.data = envelope.value(QLatin1String("data"));
    return result;
}

ApiResult waitReply(QNetworkReply* reply, int timeoutMs)
{
    ApiResult result;
    if (!reply) {
        result.message = QStringLiteral("网络错误");
        return result;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that has already finished will not emit finished again, and entering the loop would
    // then sit out the whole time-out.
    if (!reply->isFinished())
        loop.exec();
    // Deletion is deferred to an event loop, so the reply can still be read in the rest of this
    // function.
    reply->deleteLater();

    // The single-shot timer is inactive once it has fired. Testing the reply first means an answer
    // that arrives together with the time-out is still used.
    if (!reply->isFinished() && !timer.isActive()) {
        reply->abort();
        result.message = QStringLiteral("网络超时");
        return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.message = reply->errorString();
        return result;
    }
    return parseEnvelope(reply->readAll());
}

} // namespace ServerApi
