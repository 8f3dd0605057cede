// The service client against an HTTP server of the test's own on 127.0.0.1: the base address,
// the headers, the envelope, and the failures a caller gets back instead of a reply.
#include "feedback/server_api.h"
#include "local_http_server.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTest>

namespace {

ApiResult call(const QString& url, int timeoutMs = 20000)
{
    return ServerApi::waitReply(ServerApi::network()->get(ServerApi::makeRequest(QUrl(url))), timeoutMs);
}

TEST(ServerApi, BaseAddressComesFromTheSetting)
{
    QSettings settings;
    settings.remove("account/apiBase");
    const QUrl fallback(ServerApi::apiBase());
    EXPECT_EQ(fallback.scheme(), "https");
    EXPECT_TRUE(fallback.host().endsWith(".invalid")) << fallback.toString().toStdString();
    EXPECT_EQ(fallback.path(), "/api");

    settings.setValue("account/apiBase", "http://127.0.0.1:9/api//");
    EXPECT_EQ(ServerApi::apiBase(), "http://127.0.0.1:9/api");
    settings.remove("account/apiBase");
}

TEST(ServerApi, RepliesAndTheirEnvelope)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());

    server.answerWith(200, R"({"code":7,"message":"稍后","data":{"x":1}})");
    ApiResult r = call(server.url("/api/ping"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.message, "稍后");
    EXPECT_EQ(r.data.toObject().value("x").toInt(), 1);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].headers.value("content-type"), "application/json");
    EXPECT_EQ(server.requests[0].headers.value("accept"), "application/json");

    struct Case {
        QByteArray body;
        bool ok;
        int code;
        QString message;
    };
    const QList<Case> cases = {
        {R"({"message":"no code"})", true, -1, "no code"},
        {R"({"code":1.5})", true, -1, ""},
        {R"({"code":"0"})", true, -1, ""},
        {R"({"code":0})", true, 0, ""},
        {"[1,2,3]", false, -1, "服务端响应无法解析"},
        {"<html><body>gateway</body></html>", false, -1, "服务端响应无法解析"},
        {"", false, -1, "服务端响应无法解析"},
    };
    for (const Case& c : cases) {
        server.answerWith(200, c.body);
        r = call(server.url("/api/ping"));
        EXPECT_EQ(r.ok, c.ok) << c.body.toStdString();
        EXPECT_EQ(r.code, c.code) << c.body.toStdString();
        EXPECT_EQ(r.message, c.message) << c.body.toStdString();
    }
    server.answerWith(200, R"({"code":0})");
    EXPECT_TRUE(call(server.url("/api/ping")).data.isUndefined());

    // A transport error (here an HTTP error status) comes back as its error text.
    server.answerWith(502, "{}");
    r = call(server.url("/api/ping"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.isEmpty());
    EXPECT_NE(r.message, "服务端响应无法解析");
}

TEST(ServerApi, ASlowServiceTimesOut)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Answer a;
        a.hold = true;
        return a;
    };
    const ApiResult r = call(server.url("/api/slow"), 2000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "网络超时");
    // The reply was aborted: the service sees the connection go (when the request reached it at
    // all on a very busy machine).
    if (!server.requests.isEmpty())
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedWhileHeld == 1; }, 30000));
}

// An answer of any size is not held whole: past the cap the reply is aborted and comes back as
// a failure, whether the body never ends or announces its size up front.
TEST(ServerApi, RepliesPastTheCapAreCutOff)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Answer a;
        a.body = R"({"code":0,"data":")";
        a.endless = true;
        return a;
    };
    ApiResult r = call(server.url("/api/client/version"), 60000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "服务端响应超过 4 MiB");
    // The server stops being read soon after the cap (its own buffers aside).
    EXPECT_LT(server.streamed, 64 * 1024 * 1024);

    server.answerWith(200, R"({"code":0,"data":")" + QByteArray(ServerApi::kMaxReplyBytes + 10, 'a') + R"("})");
    r = call(server.url("/api/client/version"), 60000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "服务端响应超过 4 MiB");

    // Just under the cap is still an answer.
    const QByteArray head = R"({"code":3,"data":")", tail = R"("})";
    server.answerWith(200, head + QByteArray(ServerApi::kMaxReplyBytes - head.size() - tail.size(), 'a') + tail);
    r = call(server.url("/api/client/version"), 60000);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.code, 3);
}

} // namespace
