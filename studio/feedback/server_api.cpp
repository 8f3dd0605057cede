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
    if (!std::isfinite(d) || d != std::floor(d) || d < INT_MIN || d > INT_MAX)
        return -1;
    return static_cast<int>(d);
}

const char kTooLargeProperty[] = "tessalyReplyTooLarge";

} // namespace

void capReply(QNetworkReply* reply)
{
    if (!reply)
        return;
    const auto check = [reply](qint64 received, qint64 total) {
        if ((received > kMaxReplyBytes || total > kMaxReplyBytes) && !reply->property(kTooLargeProperty).toBool()) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
    // The bytes waiting to be read count as well: progress is not reported for every chunk.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, check] { check(reply->bytesAvailable(), -1); });
}

bool replyTooLarge(const QNetworkReply* reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
}

QString tooLargeText()
{
    return QStringLiteral("服务端响应超过 %1 MiB").arg(kMaxReplyBytes / (1024 * 1024));
}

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
    capReply(reply);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec();
    reply->deleteLater();

    if (!reply->isFinished() && !timer.isActive()) {
        reply->abort();
        result.message = QStringLiteral("网络超时");
        return result;
    }
    if (replyTooLarge(reply)) {
        result.message = tooLargeText();
        return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.message = reply->errorString();
        return result;
    }
    return parseEnvelope(reply->readAll());
}

} // namespace ServerApi
