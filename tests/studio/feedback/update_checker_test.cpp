// The update check against an HTTP server of the test's own on 127.0.0.1: the request, which
// answers offer an update, the box, and which download links are opened.
#include "feedback/update_checker.h"
#include "local_http_server.h"
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTcpServer>

namespace {

// Drives the update check from request to outcome: a test sets the server's next answer, runs the
// check, then looks at the requests the server received and at the boxes and links the prompts
// recorded. These are read right after the call, so a check has to finish before it returns. The
// address setting and the application version belong to the whole process, so the fixture sets the
// first before each test and resets both afterwards.
class Update : public ::testing::Test {
protected:
    LocalHttpServer server;
    ScriptedPrompts prompts;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // The base address loses its trailing slash before use, so the target seen below is
        // /api/client/version and not /api//client/version.
        QSettings().setValue("account/apiBase", server.url("/api/"));
    }
    void TearDown() override
    {
        QSettings().remove("account/apiBase");
        // Runs even when an ASSERT ended the body early, so the long version set by the first test
        // can't reach tests that expect 1.0.0.
        QCoreApplication::setApplicationVersion("1.0.0");
    }
    // data must itself be JSON text, as it is spliced in unquoted: {"hasUpdate":true} becomes the
    // data object of an envelope with code 0.
    void answerData(const QByteArray& data) { server.answerWith(200, R"({"code":0,"message":"","data":)" + data + "}"); }
};

TEST_F(Update, TheRequestNamesVersionAndChannel)
{
    answerData(R"({"latest":"1.0.0","hasUpdate":false})");
    UpdateChecker::check(nullptr);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, "GET");
    EXPECT_EQ(server.requests[0].target, "/api/client/version?current=1.0.0&channel=stable");
    EXPECT_EQ(server.requests[0].headers.value("accept"), "application/json");
    EXPECT_TRUE(prompts.asked.isEmpty());

    QCoreApplication::setApplicationVersion("1.0.0-" + QString(40, 'r'));
    // The version is cut to 32 characters: the 6 of "1.0.0-" leave room for 26 of the 40 r's.
    EXPECT_EQ(UpdateChecker::currentVersion(), "1.0.0-" + QString(26, 'r'));
    UpdateChecker::check(nullptr);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].target, "/api/client/version?current=1.0.0-" + QByteArray(26, 'r') + "&channel=stable");
}

TEST_F(Update, WhatIsOffered)
{
    struct Case {
        QByteArray data;
        bool offered;
        QString text;
        QMessageBox::Icon icon;
    };
    // hasUpdate must be a real true, so a missing one and the string "yes" offer nothing. A
    // missing latest still offers, with a blank version, while an explicit null does not.
    const QList<Case> cases = {
        {R"({"latest":"1.2.0","hasUpdate":true,"fileSizeText":"85 MB","notes":"修复导出"})", true,
         "发现新版本 1.2.0（当前 1.0.0），安装包 85 MB\n\n更新说明：\n修复导出", QMessageBox::Information},
        {R"({"hasUpdate":true})", true, "发现新版本 （当前 1.0.0）", QMessageBox::Information},
        {R"({"latest":"2.0.0","hasUpdate":true,"forceUpdate":true})", true,
         "发现新版本 2.0.0（当前 1.0.0）\n\n当前版本已低于最低支持版本，请尽快更新。", QMessageBox::Warning},
        {R"({"latest":null,"hasUpdate":true})", false, "", QMessageBox::NoIcon},
        {R"({"latest":"1.2.0"})", false, "", QMessageBox::NoIcon},
        {R"({"latest":"1.2.0","hasUpdate":"yes"})", false, "", QMessageBox::NoIcon},
    };
    for (const Case& c : cases) {
        // The prompts outlive a row; without clearing, index 0 would be an earlier row's box.
        prompts.asked.clear();
        prompts.offerIcons.clear();
        answerData(c.data);
        UpdateChecker::check(nullptr);
        ASSERT_EQ(prompts.count("offer"), c.offered ? 1 : 0) << c.data.toStdString();
        if (c.offered) {
            EXPECT_EQ(prompts.asked[0].title, "软件更新");
            EXPECT_EQ(prompts.asked[0].text, c.text);
            EXPECT_EQ(prompts.offerIcons[0], c.icon);
        }
    }
    // A non-zero code offers nothing, whatever its data says.
    prompts.asked.clear();
    server.answerWith(200, R"({"code":3,"data":{"latest":"9.0.0","hasUpdate":true}})");
    UpdateChecker::check(nullptr);
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST_F(Update, OnlyWebLinksAreOpened)
{
    struct Case {
        QString link;
        QMessageBox::StandardButton answer;
        bool opened;
    };
    const QList<Case> cases = {
        {"https://downloads.example.invalid/tessaly-1.2.0.deb", QMessageBox::Yes, true},
        {"http://downloads.example.invalid/tessaly-1.2.0.deb", QMessageBox::Yes, true},
        {"https://downloads.example.invalid/tessaly-1.2.0.deb", QMessageBox::No, false},
        {"", QMessageBox::Yes, false},
        {"file:///etc/passwd", QMessageBox::Yes, false},
        {"javascript:alert(1)", QMessageBox::Yes, false},
        {"/usr/bin/xterm", QMessageBox::Yes, false},
        {"smb://host/share/setup.exe", QMessageBox::Yes, false},
    };
    for (const Case& c : cases) {
        prompts.openedUrls.clear();
        prompts.buttons.enqueue(c.answer);
        // The link goes into the JSON unescaped, so a case must not contain a quote or a
        // backslash.
        answerData(R"({"latest":"1.2.0","hasUpdate":true,"downloadUrl":")" + c.link.toUtf8() + "\"}");
        UpdateChecker::check(nullptr);
        ASSERT_EQ(prompts.openedUrls.size(), c.opened ? 1 : 0) << c.link.toStdString();
        if (c.opened)
            EXPECT_EQ(prompts.openedUrls[0], QUrl(c.link));
    }
}

TEST_F(Update, AnUnreachableServiceIsSilent)
{
    // A port nobody listens on any more.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    // Must be read before close(), after which serverPort() returns 0.
    const quint16 port = gone.serverPort();
    gone.close();
    QSettings().setValue("account/apiBase", QString("http://127.0.0.1:%1/api").arg(port));
    UpdateChecker::startupCheck(nullptr);
    EXPECT_TRUE(prompts.asked.isEmpty());

    // Nor does an answer that is no envelope say anything.
    QSettings().setValue("account/apiBase", server.url("/api"));
    server.answerWith(200, "<html>maintenance</html>", "text/html");
    UpdateChecker::check(nullptr);
    EXPECT_TRUE(prompts.asked.isEmpty());
    // One request shows that the HTML was really fetched and that the earlier check went
    // elsewhere.
    EXPECT_EQ(server.requests.size(), 1);
}

} // namespace
