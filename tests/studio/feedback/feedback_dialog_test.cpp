// The feedback dialog against an HTTP server of the test's own on 127.0.0.1: the multipart body,
// the boundary, the replies, the pending store, and closing the window during an upload.
#include "feedback/feedback_dialog.h"
#include "local_http_server.h"
#include "support/scripted_prompts.h"
#include "support/test_paths.h"
#include "zip_reading.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An upper bound in milliseconds. qWaitFor returns as soon as its condition holds, so a passing
// test does not spend this long.
constexpr int kWait = 60000;

QString pendingFolder()
{
    return feedbackPendingFolder();
}

TEST(PendingFolder, NamesTheStudioOnce)
{
    // GenericDataLocation adds no organisation or application name of its own, unlike the AppData
    // locations. The folder therefore has to carry the name itself, and exactly once.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(feedbackPendingFolder(), data + "/Tessaly/feedback_pending");
    EXPECT_FALSE(feedbackPendingFolder().contains("Tessaly/Tessaly"));
}

QStringList pendingFiles()
{
    // Sorted by name, so a bundle's .meta.json comes before its .zip; tests that index the list
    // count on that. A folder that does not exist gives an empty list, which is why clearing it
    // beforehand does no harm.
    return QDir(pendingFolder()).entryList(QDir::Files, QDir::Name);
}

// Each test has its own server, and the dialog learns its address through QSettings. Server and
// dialog share the test's event loop, so nothing moves unless the test waits through QTest.
// Message boxes end up in prompts, where tests count and read them.
class Dialog : public ::testing::Test {
protected:
    LocalHttpServer server;
    QTemporaryDir workDir;
    ScriptedPrompts prompts;

    void SetUp() override
    {
        // Must come before url(): the port is picked by the system and known only once the server
        // listens.
        ASSERT_TRUE(server.listen());
        QSettings().setValue("feedback/url", server.url("/api/feedback/upload"));
        // 84 characters on purpose, longer than the 64 the upload is expected to carry.
        QSettings().setValue("feedback/account", "acc-" + QString(80, 'x'));
        QDir(pendingFolder()).removeRecursively();
    }
    void TearDown() override
    {
        // Settings outlive the test, so the address of a server that is gone must not be left for
        // the next one.
        QSettings().remove("feedback/url");
        QSettings().remove("feedback/account");
        QDir(pendingFolder()).removeRecursively();
    }

    std::unique_ptr<FeedbackDialog> makeDialog(const QStringList& log = {"运行开始", "运行结束"})
    {
        auto dialog = std::make_unique<FeedbackDialog>(nullptr, log, "survey", workDir.path());
        // waitForEnd takes a hidden dialog as finished, so one that was not shown would end the
        // wait at once.
        dialog->show();
        return dialog;
    }
    // The widgets are looked up by object name and used without a null check; renaming one in the
    // dialog means renaming it here.
    static QString status(FeedbackDialog& d) { return d.findChild<QLabel*>("feedbackStatus")->text(); }
    static QPushButton* sendButton(FeedbackDialog& d) { return d.findChild<QPushButton*>("feedbackSend"); }
    static void send(FeedbackDialog& d, const QString& summary)
    {
        QLineEdit* edit = d.findChild<QLineEdit*>("feedbackSummary");
        edit->setText(summary);
        // A real click rather than a direct call, so the button's enabled state and its connection
        // are tested too.
        QTest::mouseClick(sendButton(d), Qt::LeftButton);
    }
    // Waits until the send has ended one way or the other (the button comes back or the dialog closed).
    static bool waitForEnd(FeedbackDialog& d)
    {
        // This relies on the click having disabled the button before the wait begins. Were it
        // still enabled then, the wait would return before the upload had run.
        return QTest::qWaitFor([&] { return sendButton(d)->isEnabled() || !d.isVisible(); }, kWait);
    }
};

TEST_F(Dialog, TheUploadIsTheExactMultipartBody)
{
    server.answerWith(200, R"({"code":0,"message":"ok","data":{"feedbackNo":"FB-20261226-7"}})");
    auto dialog = makeDialog();
    // The blanks around the summary must be gone from the meta part compared below.
    send(*dialog, "   导出时崩溃  ");
    ASSERT_TRUE(waitForEnd(*dialog));
    ASSERT_EQ(server.requests.size(), 1);
    const LocalHttpServer::Request& r = server.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/feedback/upload");

    const QString boundary = dialog->boundary();
    // A fixed prefix and 32 hex digits, the length of 128 bits.
    EXPECT_TRUE(QRegularExpression("^tyfb-[0-9a-f]{32}$").match(boundary).hasMatch()) << boundary.toStdString();
    EXPECT_EQ(r.headers.value("content-type"), "multipart/form-data; boundary=" + boundary.toUtf8());

    // Take the body apart where the fixed parts must be, then rebuild it whole.
    const QByteArray B = boundary.toUtf8();
    // The account is cut to 64 characters: "acc-" and 60 of the 80 x.
    const QByteArray meta = R"({"account":"acc-)" + QByteArray(60, 'x') + R"(","summary":"导出时崩溃"})";
    // Stops in the middle of the file name, because the time stamp that follows is different on
    // each run.
    const QByteArray head = "--" + B + "\r\nContent-Disposition: form-data; name=\"meta\"\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + meta + "\r\n--" + B +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"feedback_";
    // An assertion, since each offset taken from here on counts from the end of this head.
    ASSERT_TRUE(r.body.startsWith(head)) << r.body.left(400).toStdString();
    // Fifteen characters: eight for the date, an underscore and six for the time.
    const QByteArray stamp = r.body.mid(head.size(), 15);
    EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(stamp), "yyyyMMdd_HHmmss").isValid());
    const QByteArray zipHead = ".zip\"\r\nContent-Type: application/zip\r\n\r\n";
    ASSERT_EQ(r.body.mid(head.size() + 15, zipHead.size()), zipHead);
    const QByteArray tail = "\r\n--" + B + "--\r\n";
    ASSERT_TRUE(r.body.endsWith(tail));
    // The zip is what lies between the fixed parts. It is cut out by length and not by searching
    // for the boundary, as binary data may hold any bytes.
    const qsizetype zipAt = head.size() + 15 + zipHead.size();
    FeedbackDialog::Bundle bundle;
    bundle.meta = meta;
    bundle.zip = r.body.mid(zipAt, r.body.size() - zipAt - tail.size());
    // Feeding the recovered pieces back through multipartBody must give the same bytes, so the
    // function and the body sent over the wire agree in full.
    EXPECT_EQ(FeedbackDialog::multipartBody(B, bundle, QDateTime::fromString(QString::fromLatin1(stamp), "yyyyMMdd_HHmmss")),
              r.body);

    const QList<ReadEntry> entries = readZip(bundle.zip);
    EXPECT_EQ(entryNames(entries), (QStringList{"feedback.json", "description.txt", "logs/session.log"}));
    EXPECT_EQ(findEntry(entries, "logs/session.log")->data, "运行开始\n运行结束");

    // Success: the number shown, the dialog closed, nothing kept.
    ASSERT_EQ(prompts.count("information"), 1);
    EXPECT_EQ(prompts.asked.last().title, "反馈已提交");
    EXPECT_EQ(prompts.asked.last().text, "上传成功，感谢反馈！\n反馈编号：FB-20261226-7");
    // The result tells the caller that the report went out; the failure cases leave the dialog
    // open instead.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(status(*dialog), "已发送");
    EXPECT_TRUE(pendingFiles().isEmpty());
}

TEST_F(Dialog, OneBoundaryPerDialog)
{
    // The HTTP status is 200; the refusal is in the body's code, which the dialog has to read.
    server.answerWith(200, R"({"code":1004,"message":"slow down"})");
    auto dialog = makeDialog();
    send(*dialog, "第一次");
    ASSERT_TRUE(waitForEnd(*dialog));
    EXPECT_EQ(status(*dialog), "提交过于频繁，请稍后再试");
    send(*dialog, "第二次");
    // The request count is awaited first because the status label still shows the first refusal
    // and could not tell the two sends apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == 2; }, kWait));
    ASSERT_TRUE(waitForEnd(*dialog));
    EXPECT_EQ(server.requests[0].headers.value("content-type"), server.requests[1].headers.value("content-type"));
    EXPECT_TRUE(server.requests[1].body.startsWith("--" + dialog->boundary().toUtf8() + "\r\n"));
    EXPECT_TRUE(pendingFiles().isEmpty()); // a refusal by the service is not kept

    auto other = makeDialog();
    // The boundary belongs to the dialog: a resend reuses it, a new dialog draws another.
    EXPECT_NE(other->boundary(), dialog->boundary());
}

TEST_F(Dialog, FailuresKeepTheBundleOrSaySo)
{
    struct Case {
        int status;
        QByteArray body, type;
        QString statusStart;
        // Whether the bundle must be on disk afterwards: true for HTTP errors, unreadable answers
        // and code 5000, false when the service answered with another error code.
        bool kept;
    };
    // Note the two near cases: {} has neither code nor message and counts as unreadable, so the
    // bundle is kept, while a message without a code is read as code -1 and the bundle is dropped.
    const QList<Case> cases = {
        {500, "oops", "text/plain", "发送失败（网络错误：", true},
        {404, "{}", "application/json", "发送失败（网络错误：", true},
        {200, "<html>hello</html>", "text/html", "发送失败（服务端响应无法解析）", true},
        {200, "[1,2]", "application/json", "发送失败（服务端响应无法解析）", true},
        {200, "{}", "application/json", "发送失败（服务端响应无法解析）", true},
        {200, R"({"code":5000,"message":"busy"})", "application/json", "发送失败（服务器繁忙）", true},
        {200, R"({"message":"<b>no code</b>"})", "application/json", "服务端返回错误 -1：<b>no code</b>", false},
        {200, R"({"code":4002,"message":"bad"})", "application/json", "服务端未识别为 zip 压缩包，请联系开发（bad）", false},
    };
    for (const Case& c : cases) {
        // Files are counted for each case, so those of the case before must go first.
        QDir(pendingFolder()).removeRecursively();
        server.answerWith(c.status, c.body, c.type);
        auto dialog = makeDialog();
        send(*dialog, "总结");
        ASSERT_TRUE(waitForEnd(*dialog));
        const QString shown = status(*dialog);
        // Only the start is compared, since the system's error wording and the path of the saved
        // file follow it.
        EXPECT_TRUE(shown.startsWith(c.statusStart)) << shown.toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(prompts.count("information"), 0);
        if (c.kept) {
            const QStringList files = pendingFiles();
            // One kept bundle is two files, the meta JSON and the archive, and the order of
            // pendingFiles decides which index is which.
            ASSERT_EQ(files.size(), 2) << shown.toStdString();
            EXPECT_TRUE(files[0].endsWith(".meta.json"));
            EXPECT_TRUE(files[1].endsWith(".zip"));
            const QString zip = pendingFolder() + "/" + files[1];
            // The path is shown with the platform's own separators, so the expected text has to be
            // converted likewise.
            EXPECT_TRUE(shown.contains("反馈包已保存到本地：" + QDir::toNativeSeparators(zip))) << shown.toStdString();
            EXPECT_FALSE(readZip(testing_support::readFile(zip)).isEmpty());
            EXPECT_EQ(QJsonDocument::fromJson(testing_support::readFile(pendingFolder() + "/" + files[0])).object().value("summary"),
                      "总结");
        } else {
            EXPECT_TRUE(pendingFiles().isEmpty());
        }
    }
}

TEST_F(Dialog, SuccessWithoutANumber)
{
    // No data object at all: the thanks are shown without the line for the number.
    server.answerWith(200, R"({"code":0})");
    auto dialog = makeDialog();
    send(*dialog, "总结");
    ASSERT_TRUE(waitForEnd(*dialog));
    ASSERT_EQ(prompts.count("information"), 1);
    EXPECT_EQ(prompts.lastText(), "上传成功，感谢反馈！");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(Dialog, ASummaryIsRequired)
{
    auto dialog = makeDialog({});
    // Blanks alone count as no summary, because the text is trimmed before the test for emptiness.
    send(*dialog, "    ");
    EXPECT_EQ(status(*dialog), "请先用一句话总结问题");
    EXPECT_TRUE(sendButton(*dialog)->isEnabled());
    // Gives the event loop time to deliver a connection, if one was opened. The server counts
    // connections on accepting them, so even one without a request would be seen.
    QTest::qWait(50);
    EXPECT_EQ(server.connections, 0);

    // Nothing to attach: the box stays checked but cannot be changed.
    FeedbackDialog bare(nullptr, {}, {}, {});
    QCheckBox* attach = bare.findChild<QCheckBox*>("feedbackIncludeLogs");
    EXPECT_TRUE(attach->isChecked());
    EXPECT_FALSE(attach->isEnabled());
    // This dialog has no session log either, but it does have a working directory, and that is
    // enough to enable the box.
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("feedbackIncludeLogs")->isEnabled());
}

TEST_F(Dialog, ClosingDuringAnUploadAbortsIt)
{
    // The server records the request, then keeps the connection open in silence, so the upload can
    // end only from the client's side.
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Answer a;
        a.hold = true;
        return a;
    };
    // Closed with 取消 while the service has not answered.
    auto dialog = makeDialog();
    send(*dialog, "总结");
    // A request is recorded once its whole body has arrived, so the close below hits an upload
    // that is waiting for its answer and not one still being built.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == 1; }, kWait));
    dialog->reject();
    // The server sees the connection drop, which shows that the request was really aborted and not
    // just hidden with the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closedWhileHeld == 1; }, kWait));
    // Time for a late finished signal to run; if an abort were treated as a network failure, it
    // would save a bundle here.
    QTest::qWait(100);
    EXPECT_TRUE(pendingFiles().isEmpty());
    EXPECT_FALSE(status(*dialog).startsWith("发送失败"));

    // Destroyed while the service has not answered.
    auto second = makeDialog();
    send(*second, "总结");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == 2; }, kWait));
    second.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closedWhileHeld == 2; }, kWait));
    QTest::qWait(100);
    EXPECT_TRUE(pendingFiles().isEmpty());

    // Destroyed while the bundle is still being built: its result goes nowhere.
    auto third = makeDialog();
    send(*third, "总结");
    // Follows the click with no wait between, so the event loop has not yet delivered the built
    // bundle to the dialog.
    third.reset();
    QTest::qWait(500);
    // Still the two requests from before: the third dialog sent nothing.
    EXPECT_EQ(server.requests.size(), 2);
}

// The upload follows no redirect: a 3xx to the POST is a failure shown with its status, the
// bundle is kept, and the service is asked exactly once (no GET without the bundle, no second
// POST that a resend would duplicate).
TEST_F(Dialog, ARedirectIsAFailureAndKeepsTheBundle)
{
    // Both families of redirect: for 301, 302 and 303 clients commonly switch to GET, while 307
    // and 308 ask for the same POST again.
    for (const int code : {301, 302, 303, 307, 308}) {
        QDir(pendingFolder()).removeRecursively();
        server.requests.clear();
        server.handler = [&](const LocalHttpServer::Request& r) {
            LocalHttpServer::Answer a;
            if (r.target == "/api/feedback/upload") {
                a.status = code;
                a.body = "{}";
                a.extraHeaders = "Location: " + server.url("/moved").toUtf8() + "\r\n";
            } else {
                // Following the redirect would reach a success, so it would show as an information
                // box and a closed dialog as well as a second request.
                a.body = R"({"code":0,"data":{"feedbackNo":"FB-X"}})";
            }
            return a;
        };
        auto dialog = makeDialog();
        send(*dialog, "总结");
        ASSERT_TRUE(waitForEnd(*dialog));
        // A followed redirect would come as a new request a little later; without this pause the
        // count of one could be taken too early.
        QTest::qWait(100);
        const QString shown = status(*dialog);
        EXPECT_TRUE(shown.startsWith(QString("发送失败（服务端返回 HTTP %1）").arg(code))) << code << shown.toStdString();
        EXPECT_EQ(prompts.count("information"), 0) << code;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(pendingFiles().size(), 2) << code;
        ASSERT_EQ(server.requests.size(), 1) << code;
        EXPECT_EQ(server.requests[0].method, "POST");
    }
}

// Answers are not held whole: a body that never ends is cut at the cap and the bundle kept; one
// that trickles a byte at a time does not keep the upload open past its time-out.
TEST_F(Dialog, AnAnswerWithoutEndFailsAndKeepsTheBundle)
{
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Answer a;
        // An opened JSON string that is never closed, so no prefix of the answer parses as a
        // whole.
        a.body = R"({"code":0,"message":")";
        a.endless = true;
        return a;
    };
    auto dialog = makeDialog();
    send(*dialog, "总结");
    ASSERT_TRUE(waitForEnd(*dialog));
    EXPECT_TRUE(status(*dialog).startsWith("发送失败（网络错误：服务端响应超过 4 MiB）")) << status(*dialog).toStdString();
    EXPECT_EQ(pendingFiles().size(), 2);
    // Well above the 4 MiB limit because the server writes ahead into socket buffers. The bound
    // shows that the client stopped taking data, not where exactly.
    EXPECT_LT(server.streamed, 64 * 1024 * 1024);

    QDir(pendingFolder()).removeRecursively();
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Answer a;
        a.body = R"({"code":0,"message":")";
        a.endless = true;
        // One byte every 50 ms is about 30 bytes in the 1500 ms allowed, far from the size limit.
        // As data keeps arriving, a limit on silence alone would keep being renewed; the upload
        // needs one on its total time.
        a.trickleMs = 50;
        return a;
    };
    auto slow = makeDialog();
    // Set before the send, so that it applies to this upload.
    slow->setUploadTimeout(1500);
    send(*slow, "总结");
    ASSERT_TRUE(waitForEnd(*slow));
    EXPECT_TRUE(status(*slow).startsWith("发送失败（网络错误：网络超时）")) << status(*slow).toStdString();
    EXPECT_EQ(pendingFiles().size(), 2);
    EXPECT_EQ(prompts.count("information"), 0);
}

TEST(FeedbackTexts, UploadingAndServerErrors)
{
    FeedbackDialog::Bundle bundle;
    // 1572864 / 1048576 = 1.5. Nothing was skipped, so the second line of the text is absent.
    bundle.zip = QByteArray(1572864, 'z');
    EXPECT_EQ(FeedbackDialog::uploadingText(bundle), "正在上传（1.5 MB）…");

    // The service's message is quoted for 1001, 4002 and unknown codes; 1004, 4001 and 5000 have a
    // fixed text that leaves it out.
    const QList<QPair<int, QString>> cases = {
        {1001, "参数错误：请补充问题总结后重试（m）"},
        {1004, "提交过于频繁，请稍后再试"},
        {4001, "反馈包超过 100MB，请减少截图或取消附带日志后重试"},
        {4002, "服务端未识别为 zip 压缩包，请联系开发（m）"},
        {5000, "服务器繁忙"},
        {-1, "服务端返回错误 -1：m"},
        {42, "服务端返回错误 42：m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedbackDialog::serverErrorText(c.first, "m"), c.second);
}

class Pending : public ::testing::Test {
protected:
    void SetUp() override { QDir(pendingFolder()).removeRecursively(); }
    void TearDown() override
    {
        // One test puts a plain file where the folder belongs, which removeRecursively would not
        // take away. When the place holds a folder, this call fails without effect and the next
        // line does the work.
        QFile::remove(pendingFolder());
        QDir(pendingFolder()).removeRecursively();
    }
};

TEST_F(Pending, BundlesOfOneSecondGetNamesOfTheirOwn)
{
    // Saving needs neither a visible dialog nor a server, so savePending is called directly.
    FeedbackDialog dialog(nullptr, {}, {}, {});
    FeedbackDialog::Bundle a{"first zip", "{\"summary\":\"a\"}", {}};
    FeedbackDialog::Bundle b{"second zip", "{\"summary\":\"b\"}", {}};
    ASSERT_TRUE(dialog.savePending(a, "网络错误：x"));
    ASSERT_TRUE(dialog.savePending(b, "网络错误：x"));
    // The first bundle again: equal content must not be taken for the same bundle, nor overwrite
    // it.
    ASSERT_TRUE(dialog.savePending(a, "网络错误：x"));
    const QStringList files = pendingFiles();
    // Three saves of two files each. A name used twice would leave fewer.
    ASSERT_EQ(files.size(), 6) << files.join(" ").toStdString();
    QSet<QByteArray> zips;
    for (const QString& f : files)
        if (f.endsWith(".zip"))
            zips.insert(testing_support::readFile(pendingFolder() + "/" + f));
    // A set, so the two copies of the first bundle count once; it shows that both contents
    // survived unmixed.
    EXPECT_EQ(zips, (QSet<QByteArray>{"first zip", "second zip"}));
}

TEST_F(Pending, AFailedSaveIsReportedNeverAsSaved)
{
    // The pending folder's place is taken by a file: nothing can be written there.
    QDir().mkpath(QFileInfo(pendingFolder()).absolutePath());
    ASSERT_TRUE(testing_support::writeFile(pendingFolder(), "in the way"));
    FeedbackDialog dialog(nullptr, {}, {}, {});
    EXPECT_FALSE(dialog.savePending({"zip", "{}", {}}, "网络错误：x"));
    const QString shown = dialog.findChild<QLabel*>("feedbackStatus")->text();
    // The whole text is compared: it must report both failures and mention no saved path.
    EXPECT_EQ(shown, "发送失败（网络错误：x），且本地保存也失败，请检查磁盘。");
}

} // namespace
