#pragma once
// The feedback window: a one-line summary, a description with pasted or dropped screenshots, and
// optionally the project's run logs and crash files. 发送 builds the bundle on the global thread
// pool, uploads it as multipart form data to the setting "feedback/url" and shows the progress and
// the service's answer in the status line; when sending fails the bundle is kept in the
// application data folder "feedback_pending". Closing the window drops a send in progress: the
// upload is aborted, a bundle still being built is discarded, and nothing is stored.

#include "core/background_task.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

// Where a bundle that could not be sent is kept: "feedback_pending" in the studio's data folder.
// Qt names that folder after the organisation and then the application, both "Tessaly"; the
// name is given once (".../Tessaly/feedback_pending", not ".../Tessaly/Tessaly/...").
QString feedbackPendingFolder();

class PasteImageEdit;
class ProjectSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

class FeedbackDialog : public QDialog {
    Q_OBJECT
public:
    // The archive never grows beyond this many bytes.
    static constexpr qint64 kBundleCap = 100000000;
    static constexpr int kSummaryLimit = 200;
    static constexpr int kAccountLimit = 64;
    // An upload is given up after this long without a byte of the bundle going out.
    static constexpr int kUploadTimeoutMs = 300000;

    struct BundleInput {
        QString summary;
        QString account;
        QString description;
        QString environment;
        QString project;
        QString workingDir;
        QList<QImage> screenshots;
        QStringList sessionLog;
        bool includeLogs = true;
    };

    struct Bundle {
        QByteArray zip;
        QByteArray meta;      // compact JSON {"summary", "account"}
        QStringList skipped;  // entries the size cap left out, in the order they were tried
    };

    FeedbackDialog(QWidget* parent, const QStringList& sessionLog, const QString& projectName, const QString& workingDir);
    ~FeedbackDialog() override;

    // Runs the dialog modally for a session (null: no project, nothing to attach).
    static int openForSession(QWidget* parent, const ProjectSession* session);

    // Packs one report; reads only its input and the working directory's crash files and log.
    static Bundle buildBundle(const BundleInput& input);
    // The same with another cap (which also bounds what is read of a crash dump).
    static Bundle buildBundle(const BundleInput& input, qint64 cap);
    QString environmentText() const;
    // The environment text for a machine id (empty: the machine has none).
    static QString environmentText(const QString& projectName, const QByteArray& machineId);
    static QString serverErrorText(int code, const QString& message);
    // The request body of an upload: the "meta" part and the zip part between the boundaries.
    static QByteArray multipartBody(const QByteArray& boundary, const Bundle& bundle, const QDateTime& sendTime);
    // "正在上传（n MB）…", with the left-out entries on a second line.
    static QString uploadingText(const Bundle& bundle);

    // Keeps the bundle in the pending folder, both files whole or neither; the status line says
    // which. False when it could not be kept.
    bool savePending(const Bundle& bundle, const QString& reason);

    QString boundary() const { return feedbackId; }
    // The time without upload progress after which a send fails (kUploadTimeoutMs unless changed).
    void setUploadTimeout(int ms) { uploadTimeoutMs = ms; }

public slots:
    void send();

private slots:
    void onUploadProgress(qint64 sent, qint64 total);

private:
    void upload(const Bundle& bundle);
    void onUploadFinished(QNetworkReply* reply, const Bundle& bundle);
    void dropSend();
    void setStatus(const QString& text);

    QStringList sessionLog;
    QString projectName;
    QString workingDir;
    QString feedbackId;
    QLineEdit* summaryEdit = nullptr;
    PasteImageEdit* descriptionEdit = nullptr;
    QCheckBox* includeLogsCheck = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* sendButton = nullptr;
    QNetworkAccessManager* uploadNetwork = nullptr;

    int uploadTimeoutMs = kUploadTimeoutMs;
    QPointer<QNetworkReply> currentReply;
    LatestRequest bundleRequest;  // the bundle being built for the current send
};
