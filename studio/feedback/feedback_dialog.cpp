/*
 * Carries one report from the form to the service through a chain of callbacks. send() copies the
 * widgets into a BundleInput, buildBundle() packs it off the GUI thread, upload() posts it, and
 * onUploadFinished() accepts the dialog, shows an error or hands the bundle to savePending(). The
 * send button guards the chain: send() disables it, and each path that leaves the window open must
 * enable it again. currentReply names the upload in flight, so that dropSend() can cut it off.
 */
#include "feedback/feedback_dialog.h"

#include "common/whole_file.h"
#include "core/project_session.h"
#include "core/studio_settings.h"
#include "feedback/paste_image_edit.h"
#include "feedback/server_api.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// The maker's host is ours to choose; an unconfigured studio names one that never resolves, so
// its feedback is kept locally.
const char kSecondaryText[] = "color: #8b8f99; font-size: 11px;";

// Reads the answer's "code" strictly, so that only a real numeric 0 counts as success. A missing
// code, the string "0" and 0.5 all give -1, which onUploadFinished() treats as an error.
int envelopeCode(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined behaviour.
    if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return -1;
    return static_cast<int>(d);
}

} // namespace

// Builds the form and fixes feedbackId for the life of the window, so a second try after a failure
// uses the same multipart boundary.
FeedbackDialog::FeedbackDialog(QWidget* parent, const QStringList& log, const QString& project, const QString& dir)
    : QDialog(parent), sessionLog(log), projectName(project), workingDir(dir),
      feedbackId(QStringLiteral("tyfb-%1").arg(QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128))))
{
    setWindowTitle(QStringLiteral("联系我们 / 问题反馈"));
    resize(560, 520);

    auto* layout = new QVBoxLayout(this);
    auto* summaryTitle = new QLabel(QStringLiteral("问题总结"), this);
    summaryTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(summaryTitle);
    summaryEdit = new QLineEdit(this);
    summaryEdit->setObjectName(QStringLiteral("feedbackSummary"));
    summaryEdit->setMaxLength(kSummaryLimit);
    summaryEdit->setPlaceholderText(QStringLiteral("请用一句话总结您遇到的问题，限%1字").arg(kSummaryLimit));
    layout->addWidget(summaryEdit);
    layout->addSpacing(8);

    auto* descriptionTitle = new QLabel(QStringLiteral("详细描述"), this);
    descriptionTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(descriptionTitle);
    auto* hint = new QLabel(QStringLiteral("补充复现步骤、期望结果等；可直接 Ctrl+V 粘贴截图，或把图片文件拖进来。"), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QLatin1String(kSecondaryText));
    layout->addWidget(hint);
    descriptionEdit = new PasteImageEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("feedbackDescription"));
    descriptionEdit->setPlaceholderText(QStringLiteral("问题描述 / 建议…"));
    layout->addWidget(descriptionEdit, 1);

    includeLogsCheck = new QCheckBox(QStringLiteral("附带运行日志与崩溃转储（帮助我们更快定位问题）"), this);
    includeLogsCheck->setObjectName(QStringLiteral("feedbackIncludeLogs"));
    includeLogsCheck->setChecked(true);
    // With neither a log nor a working directory the box is greyed out but stays checked;
    // includeLogs is then still true, and buildBundle() finds nothing to attach.
    includeLogsCheck->setEnabled(!sessionLog.isEmpty() || !workingDir.isEmpty());
    layout->addWidget(includeLogsCheck);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("feedbackStatus"));
    statusLabel->setWordWrap(true);
    // The line carries the service's own messages: never read them as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setStyleSheet(QLatin1String(kSecondaryText));
    layout->addWidget(statusLabel);

    auto* buttons = new QDialogButtonBox(this);
    sendButton = buttons->addButton(QStringLiteral("发送"), QDialogButtonBox::AcceptRole);
    sendButton->setObjectName(QStringLiteral("feedbackSend"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The click goes to send() and the box's accepted signal is left unconnected, so pressing the
    // button does not close the window; accept() is called only after a successful upload.
    connect(sendButton, &QPushButton::clicked, this, &FeedbackDialog::send);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // However the window closes, a send in progress goes with it.
    connect(this, &QDialog::finished, this, &FeedbackDialog::dropSend);

    uploadNetwork = new QNetworkAccessManager(this);
    summaryEdit->setFocus();
}

FeedbackDialog::~FeedbackDialog()
{
    // Runs again even when finished has already called it; the second call finds no reply and
    // changes nothing. The child widgets still exist here, since Qt deletes them after this body.
    dropSend();
}

int FeedbackDialog::openForSession(QWidget* parent, const ProjectSession* session)
{
    FeedbackDialog dialog(parent, session ? session->log() : QStringList(), session ? session->project.name : QString(),
                          session ? session->project.workingDir() : QString());
    return dialog.exec();
}

// Maps the service's codes to text for the status line. Codes without a case, including the -1
// from envelopeCode(), show the number and the service's message.
QString FeedbackDialog::serverErrorText(int code, const QString& message)
{
    switch (code) {
    case 1001:
        return QStringLiteral("参数错误：请补充问题总结后重试（%1）").arg(message);
    case 1004:
        return QStringLiteral("提交过于频繁，请稍后再试");
    case 4001:
        return QStringLiteral("反馈包超过 100MB，请减少截图或取消附带日志后重试");
    case 4002:
        return QStringLiteral("服务端未识别为 zip 压缩包，请联系开发（%1）").arg(message);
    case 5000:
        return QStringLiteral("服务器繁忙");
    default:
        return QStringLiteral("服务端返回错误 %1：%2").arg(code).arg(message);
    }
}

// Builds the body by hand, with the zip as raw bytes. The boundary b must equal the one in the
// request's Content-Type header; upload() takes both from feedbackId. Each part needs an empty
// line between its headers and its content, hence the doubled line ends.
QByteArray FeedbackDialog::multipartBody(const QByteArray& b, const Bundle& bundle, const QDateTime& sendTime)
{
    const QByteArray crlf("\r\n");
    QByteArray body;
    body.reserve(bundle.zip.size() + bundle.meta.size() + 512);
    body += "--" + b + crlf;
    body += "Content-Disposition: form-data; name=\"meta\"" + crlf;
    body += "Content-Type: text/plain; charset=utf-8" + crlf + crlf;
    body += bundle.meta + crlf;
    body += "--" + b + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"feedback_"
        + sendTime.toString(QStringLiteral("yyyyMMdd_HHmmss")).toLatin1() + ".zip\"" + crlf;
    body += "Content-Type: application/zip" + crlf + crlf;
    body += bundle.zip;
    // The line end before the dashes belongs to the delimiter, not to the zip, and the two dashes
    // after the boundary mark the end of the body.
    body += crlf + "--" + b + "--" + crlf;
    return body;
}

QString FeedbackDialog::uploadingText(const Bundle& bundle)
{
    // Here a megabyte is 1048576 bytes, so a zip of 5242880 bytes shows as 5.0.
    QString text = QStringLiteral("正在上传（%1 MB）…").arg(double(bundle.zip.size()) / 1048576.0, 0, 'f', 1);
    if (!bundle.skipped.isEmpty())
        text += QStringLiteral("\n因体积上限未附带：%1").arg(bundle.skipped.join(QStringLiteral("、")));
    return text;
}

void FeedbackDialog::setStatus(const QString& text)
{
    statusLabel->setText(text);
}

void FeedbackDialog::send()
{
    const QString summary = summaryEdit->text().trimmed();
    if (summary.isEmpty()) {
        setStatus(QStringLiteral("请先用一句话总结问题"));
        summaryEdit->setFocus();
        return;
    }
    // The field's own limit covers typed text; this check keeps the rule for the trimmed text that
    // is actually sent.
    if (summary.size() > kSummaryLimit) {
        setStatus(QStringLiteral("问题总结超过 %1 字").arg(kSummaryLimit));
        summaryEdit->setFocus();
        return;
    }

    // Everything is read from the widgets here, on the GUI thread, because the packing runs on a
    // pool thread, where widgets must not be touched.
    BundleInput input;
    input.summary = summary;
    input.account = StudioSettings::feedbackAccount().left(kAccountLimit);
    input.description = descriptionEdit->toPlainText();
    input.environment = environmentText();
    input.project = projectName;
    input.workingDir = workingDir;
    input.screenshots = descriptionEdit->images();
    input.sessionLog = sessionLog;
    input.includeLogs = includeLogsCheck->isChecked();

    // Keeps a second click from starting another send while this one is being packed or uploaded.
    sendButton->setEnabled(false);
    setStatus(QStringLiteral("正在打包…"));

    // The pool works on its own copy of the input; a result nobody waits for any more is dropped.
    bundleRequest.run(this, [input] { return buildBundle(input); }, [this](const Bundle& bundle) { upload(bundle); });
}

void FeedbackDialog::upload(const Bundle& bundle)
{
    // A zip of exactly kBundleCap bytes still goes out. A larger one is neither uploaded nor
    // saved; the form stays filled in so the user can remove something and try again.
    if (bundle.zip.size() > kBundleCap) {
        setStatus(QStringLiteral("反馈包超过 100MB，请减少截图或取消附带日志"));
        sendButton->setEnabled(true);
        return;
    }
    setStatus(uploadingText(bundle));

    const QUrl url(StudioSettings::feedbackUrl());
    const QByteArray b = feedbackId.toUtf8();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("multipart/form-data; boundary=%1").arg(feedbackId));
    // A redirect would send the bundle elsewhere, or drop it and answer for a GET: the answer
    // that counts is the one to this POST.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = uploadNetwork->post(request, multipartBody(b, bundle, QDateTime::currentDateTime()));
    currentReply = reply;
    ServerApi::capReply(reply);
    // The time-out counts from the last byte of the bundle that went out; bytes of the answer do
    // not restart it, so an answer that never ends cannot hold the upload open.
    auto* stall = new QTimer(reply);
    // The timer is a child of the reply and goes away with it, so it cannot fire for a reply that
    // has been deleted.
    stall->setSingleShot(true);
    // The property is set before abort(), because abort() emits finished at once and
    // onUploadFinished() reads the property to tell a time-out from other errors.
    connect(stall, &QTimer::timeout, reply, [reply] {
        reply->setProperty("tessalyUploadStalled", true);
        reply->abort();
    });
    // Started before any progress arrives, so a connection that never gets going also times out.
    stall->start(uploadTimeoutMs);
    // Starting at -1 lets the first report restart the timer even when it says 0 bytes; after that
    // only a higher count does. The count is shared because it must outlive this function.
    auto lastSent = std::make_shared<qint64>(-1);
    connect(reply, &QNetworkReply::uploadProgress, stall, [stall, lastSent, this](qint64 sent, qint64) {
        if (sent > *lastSent) {
            *lastSent = sent;
            stall->start(uploadTimeoutMs);
        }
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &FeedbackDialog::onUploadProgress);
    // The lambda holds its own copy of the bundle, since it may have to be saved long after the
    // reference passed to upload() has gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply, bundle] { onUploadFinished(reply, bundle); });
}

void FeedbackDialog::onUploadProgress(qint64 sent, qint64 total)
{
    // The total can be 0 or unknown (-1), and then there is no percentage to show. The product
    // needs 64 bits: 100000000 bytes times 100 is past the int range.
    if (total > 0)
        setStatus(QStringLiteral("正在上传… %1%").arg(sent * 100 / total));
}

// Checks run from the transport up to the service's own code, and the order matters. Failures of
// the transport, the HTTP status or the parsing keep the bundle on disk.
void FeedbackDialog::onUploadFinished(QNetworkReply* reply, const Bundle& bundle)
{
    reply->deleteLater();
    if (reply == currentReply)
        currentReply = nullptr;

    // Tested before error(), because an aborted reply also reports an error, and its generic text
    // would hide the real cause.
    if (ServerApi::replyTooLarge(reply) || reply->property("tessalyUploadStalled").toBool()) {
        savePending(bundle, QStringLiteral("网络错误：%1")
                                .arg(ServerApi::replyTooLarge(reply) ? ServerApi::tooLargeText() : QStringLiteral("网络超时")));
        sendButton->setEnabled(true);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        savePending(bundle, QStringLiteral("网络错误：%1").arg(reply->errorString()));
        sendButton->setEnabled(true);
        return;
    }
    // Only a 2xx to the POST itself can be the service's answer; a redirect is not followed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status reads as 0 and is refused here too.
    if (status < 200 || status > 299) {
        savePending(bundle, QStringLiteral("服务端返回 HTTP %1").arg(status));
        sendButton->setEnabled(true);
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // Catches text that is not JSON, JSON that is not an object, and an empty object alike.
    if (answer.isEmpty()) {
        savePending(bundle, QStringLiteral("服务端响应无法解析"));
        sendButton->setEnabled(true);
        return;
    }
    const int code = envelopeCode(answer.value(QLatin1String("code")));
    const QString message = answer.value(QLatin1String("message")).toString();
    // Only code 5000 keeps a local copy. For the other codes the reason is shown and the report
    // stays in the window to be changed and sent again.
    if (code != 0) {
        if (code == 5000)
            savePending(bundle, serverErrorText(code, message));
        else
            setStatus(serverErrorText(code, message));
        sendButton->setEnabled(true);
        return;
    }

    // An absent or non-string number gives an empty text, and the upload still counts as
    // successful.
    const QString number = answer.value(QLatin1String("data")).toObject().value(QLatin1String("feedbackNo")).toString();
    setStatus(QStringLiteral("已发送"));
    QString text = QStringLiteral("上传成功，感谢反馈！");
    if (!number.isEmpty())
        text += QStringLiteral("\n反馈编号：%1").arg(number);
    UserPrompts::current().information(this, QStringLiteral("反馈已提交"), text);
    accept();
}

QString feedbackPendingFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // For ".../Tessaly/Tessaly" this cuts 7 + 1 characters, the last name and its slash. Differing
    // or empty names leave the path alone.
    if (!application.isEmpty() && organisation == application &&
        data.endsWith(QLatin1Char('/') + organisation + QLatin1Char('/') + application))
        data.chop(application.size() + 1);
    return data + QStringLiteral("/feedback_pending");
}

bool FeedbackDialog::savePending(const Bundle& bundle, const QString& reason)
{
    const QString folder = feedbackPendingFolder();
    QDir().mkpath(folder);
    // Two bundles of the same second get names of their own.
    const QString stem = folder + QStringLiteral("/fb_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString base = stem;
    // A name is free only if neither file exists, so a new bundle never pairs with a leftover of
    // another. The names tried are the stem, then stem_2, stem_3 and so on.
    for (int n = 2; QFileInfo::exists(base + QStringLiteral(".zip")) || QFileInfo::exists(base + QStringLiteral(".meta.json")); ++n)
        base = stem + QStringLiteral("_%1").arg(n);
    const QString zipPath = base + QStringLiteral(".zip");
    const QString metaPath = base + QStringLiteral(".meta.json");

    // Both files whole or neither: a bundle without its meta is not kept.
    bool kept = saveWholeFile(zipPath, bundle.zip);
    if (kept && !saveWholeFile(metaPath, bundle.meta)) {
        QFile::remove(zipPath);
        kept = false;
    }
    if (kept)
        setStatus(QStringLiteral("发送失败（%1）。\n反馈包已保存到本地：%2\n稍后网络恢复再点“发送”即可。")
                      .arg(reason, QDir::toNativeSeparators(zipPath)));
    else
        setStatus(QStringLiteral("发送失败（%1），且本地保存也失败，请检查磁盘。").arg(reason));
    return kept;
}

// Called when the window finishes and again from the destructor, so it must be harmless to repeat.
// After a successful upload currentReply is already null and nothing is aborted.
void FeedbackDialog::dropSend()
{
    // A bundle still being built finishes on its own copy; its result goes nowhere.
    bundleRequest.supersede();
    if (currentReply) {
        QNetworkReply* reply = currentReply;
        currentReply = nullptr;
        // Must come before abort(), which emits finished at once: onUploadFinished() would
        // otherwise run and save a bundle the user had cancelled.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (sendButton)
        sendButton->setEnabled(true);
}
