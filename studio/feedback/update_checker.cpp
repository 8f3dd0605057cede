/*
 * Runs one update check from request to browser. The answer of fetchLatest goes through offerFrom,
 * which reduces it to an UpdateOffer without touching the network or the screen, and check shows
 * that offer and opens its link if the user agrees. Whatever goes wrong on the way ends as an
 * offer with offered false, so check needs a single test to stay silent.
 */
#include "feedback/update_checker.h"

#include "ui/user_prompts.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace UpdateChecker {

QString currentVersion()
{
    return QCoreApplication::applicationVersion().left(32);
}

ApiResult fetchLatest(const QString& channel)
{
    QUrl url(ServerApi::apiBase() + QStringLiteral("/client/version"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("current"), currentVersion());
    query.addQueryItem(QStringLiteral("channel"), channel);
    url.setQuery(query);
    // An empty base setting leaves "/client/version", which has no scheme; it is answered here as
    // a network error without starting a request.
    if (!url.isValid() || url.scheme().isEmpty()) {
        ApiResult invalid;
        invalid.message = QStringLiteral("网络错误");
        return invalid;
    }
    return ServerApi::waitReply(ServerApi::network()->get(ServerApi::makeRequest(url)), kTimeoutMs);
}

UpdateOffer offerFrom(const ApiResult& result, const QString& current)
{
    UpdateOffer offer;
    if (!result.ok || result.code != 0)
        return offer;
    // Data that is not an object becomes an empty one, whose missing "hasUpdate" reads as false,
    // so no offer results.
    const QJsonObject d = result.data.toObject();
    if (d.value(QLatin1String("latest")).isNull() || !d.value(QLatin1String("hasUpdate")).toBool(false))
        return offer;

    offer.offered = true;
    offer.force = d.value(QLatin1String("forceUpdate")).toBool(false);
    // The two-argument arg fills both places in one pass, so a "%2" inside the service's version
    // text is not replaced by the current version.
    offer.text = QStringLiteral("发现新版本 %1（当前 %2）").arg(d.value(QLatin1String("latest")).toString(), current);
    const QString size = d.value(QLatin1String("fileSizeText")).toString();
    if (!size.isEmpty())
        offer.text += QStringLiteral("，安装包 %1").arg(size);
    const QString notes = d.value(QLatin1String("notes")).toString();
    if (!notes.isEmpty())
        offer.text += QStringLiteral("\n\n更新说明：\n%1").arg(notes);
    if (offer.force)
        offer.text += QStringLiteral("\n\n当前版本已低于最低支持版本，请尽快更新。");

    // The service names the page; the desktop would run whatever scheme it is handed.
    const QUrl link(d.value(QLatin1String("downloadUrl")).toString(), QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    // A link that fails this test leaves downloadUrl empty but keeps the offer: the user still
    // learns of the new version.
    if (link.isValid() && !link.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        offer.downloadUrl = link;
    return offer;
}

void check(QWidget* parent)
{
    const UpdateOffer offer = offerFrom(fetchLatest(QStringLiteral("stable")), currentVersion());
    if (!offer.offered)
        return;
    // A forced update changes only the icon and the text; the user can still postpone it.
    const bool download = UserPrompts::current().offer(parent, offer.force ? QMessageBox::Warning : QMessageBox::Information,
        QStringLiteral("软件更新"), offer.text, QStringLiteral("前往下载"), QStringLiteral("稍后"));
    // Agreeing without a usable link opens nothing.
    if (download && !offer.downloadUrl.isEmpty())
        UserPrompts::current().openUrl(offer.downloadUrl);
}

void startupCheck(QWidget* mainWindow)
{
    check(mainWindow);
}

} // namespace UpdateChecker
