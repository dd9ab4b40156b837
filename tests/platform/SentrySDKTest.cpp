#include "platform/CrashHandler.h"
#include "platform/CrashReport.h"
#include "platform/Log.h"
#include "platform/SentryDsn.h"
#include "platform/SentrySDK.h"
#include "support/Eventually.h"
#include "support/LocalHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// A report as the crash handler writes it.
QByteArray syntheticReport(int signal, const QByteArray &context)
{
    return "vorna-crash 1\nsignal " + QByteArray::number(signal)
           + "\ncode 1\naddress 0x10\npc 0x4003\ntime 1700000000 500000000\npid 4242\ntid 4243\n"
             "frame 0x9001\nframe 0x9002\nframe 0x4003\nframe 0x4002\nframe 0x4001\ncontext\n"
           + context;
}

void putReport(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(SentrySDK::reportsFolder());
    QFile f(SentrySDK::reportsFolder() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList folderEntries()
{
    return QDir(SentrySDK::reportsFolder()).entryList(QDir::Files, QDir::Name);
}

// The event of an envelope: header line, item header line, payload line.
QJsonObject envelopeEvent(const QByteArray &body)
{
    const QList<QByteArray> lines = body.split('\n');
    return QJsonDocument::fromJson(lines.value(2)).object();
}

class SentrySDKTest : public ::testing::Test
{
protected:
    void TearDown() override { SentrySDK::close(); }

    void startWith(const std::function<void(SentryOptions &)> &more = {})
    {
        const QString dsn = QStringLiteral("http://pub:sec@127.0.0.1:%1/prefix/17").arg(server.port());
        SentrySDK::start([&](SentryOptions &o) {
            o.dsn = dsn;
            if (more)
                more(o);
        });
    }

    LocalHttpServer server;
};

} // namespace

TEST(SentryDsn, ParsesProjectKeysAndEndpoint)
{
    const auto dsn = SentryDsn::parse("https://abc:def@sentry.example.org:9000/base/path/123");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->publicKey(), "abc");
    EXPECT_EQ(dsn->secretKey(), "def");
    EXPECT_EQ(dsn->projectId(), "123");
    EXPECT_EQ(dsn->envelopeEndpoint().toString(), "https://sentry.example.org:9000/base/path/api/123/envelope/");
    EXPECT_EQ(dsn->authHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc, sentry_secret=def");

    const auto plain = SentryDsn::parse("http://abc@127.0.0.1/5");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->envelopeEndpoint().toString(), "http://127.0.0.1/api/5/envelope/");
    EXPECT_EQ(plain->authHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc");
}

TEST(SentryDsn, RejectsWhatIsNotAProjectAddress)
{
    for (const char *text : {"", "not a dsn", "https://sentry.example.org/1", "https://key@sentry.example.org/",
                             "ftp://key@sentry.example.org/1", "https://key@/1", " https://key@h/1",
                             "https://key@h/1\n", "\n", "https://key@h/1?x=1"}) {
        QString error;
        EXPECT_FALSE(SentryDsn::parse(text, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(CrashReport, BuildsAFatalEventFromTheReportAndItsContext)
{
    const QByteArray context = R"({"release":"Vorna@1.2","environment":"beta","server_name":"box",)"
                               R"("user":{"ip_address":"{{auto}}"},"breadcrumbs":[{"message":"m"}]})";
    const auto report = CrashReport::parse(syntheticReport(SIGSEGV, context));
    ASSERT_TRUE(report);
    const SentryEvent event = report->toEvent("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(event.serverName, QString("box"));
    ASSERT_TRUE(event.user);
    const QJsonObject json = event.toJson();
    EXPECT_EQ(json["event_id"].toString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(json["level"].toString(), "fatal");
    EXPECT_EQ(json["release"].toString(), "Vorna@1.2");
    EXPECT_EQ(json["environment"].toString(), "beta");
    EXPECT_DOUBLE_EQ(json["timestamp"].toDouble(), 1700000000.5);
    EXPECT_EQ(json["breadcrumbs"]["values"].toArray().size(), 1);
    const QJsonObject exception = json["exception"]["values"].toArray().at(0).toObject();
    EXPECT_EQ(exception["type"].toString(), "SIGSEGV");
    EXPECT_EQ(exception["value"].toString(), "Segmentation fault at 0x10");
    EXPECT_FALSE(exception["mechanism"]["handled"].toBool(true));
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"].toInt(), SIGSEGV);
    // The handler's own frames are cut off; the crashing frame comes last.
    const QJsonArray frames = exception["stacktrace"]["frames"].toArray();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames.at(0)["instruction_addr"].toString(), "0x4001");
    EXPECT_EQ(frames.at(2)["instruction_addr"].toString(), "0x4003");
}

TEST(CrashReport, ModulesBecomeDebugImagesAndBadModuleLinesAreRefused)
{
    const QByteArray head = "vorna-crash 1\nsignal 11\nframe 0x7f0000001234\n";
    const auto report = CrashReport::parse(head
                                           + "module 0x7f0000000000 0x5000 b5381a457906d279073822a5ceb24c4bfef94ddb "
                                             "/opt/my apps/libx.so\n"
                                             "module 0x400000 0x1000 - /usr/bin/vorna\ncontext\n");
    ASSERT_TRUE(report);
    const QJsonObject json = report->toEvent(QString(32, '0')).toJson();
    const QJsonArray images = json["debug_meta"]["images"].toArray();
    ASSERT_EQ(images.size(), 2);
    const QJsonObject lib = images.at(0).toObject();
    EXPECT_EQ(lib["type"].toString(), "elf");
    EXPECT_EQ(lib["code_file"].toString(), "/opt/my apps/libx.so");
    EXPECT_EQ(lib["image_addr"].toString(), "0x7f0000000000");
    EXPECT_EQ(lib["image_size"].toInteger(), 0x5000);
    EXPECT_EQ(lib["code_id"].toString(), "b5381a457906d279073822a5ceb24c4bfef94ddb");
    EXPECT_EQ(lib["debug_id"].toString(), "451a38b5-0679-79d2-0738-22a5ceb24c4b");
    EXPECT_FALSE(images.at(1).toObject().contains("code_id")); // written without a build id
    EXPECT_EQ(CrashReport::debugIdFromBuildId("0102"), "00000201-0000-0000-0000-000000000000");

    for (const QByteArray &bad : {QByteArray("module 0x1 0x2 ABCD /x"), QByteArray("module 0x1 0x2 abc /x"),
                                  QByteArray("module 0x1 0x2 -"), QByteArray("module 1 0x2 - /x")}) {
        QString error;
        EXPECT_FALSE(CrashReport::parse(head + bad + "\ncontext\n", &error)) << bad.constData();
        EXPECT_EQ(error, "bad \"module\" line");
    }
}

TEST_F(SentrySDKTest, WaitingReportIsSentAsAnEnvelopeAndRemoved)
{
    putReport("1-1.crash", syntheticReport(SIGABRT, R"({"environment":"crash-time","server_name":"box"})"));
    startWith();
    ASSERT_TRUE(SentrySDK::isEnabled());
    EXPECT_TRUE(CrashHandler::isInstalled());
    ASSERT_EVENTUALLY_EQ(server.requests.size(), 1, 10000);
    ASSERT_EVENTUALLY(folderEntries().isEmpty(), 30000);

    const LocalHttpServer::Request &r = server.requests.at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/prefix/api/17/envelope/");
    EXPECT_EQ(r.headers.value("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(r.headers.value("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=" + SentrySDK::clientName().toUtf8()
                  + ", sentry_key=pub, sentry_secret=sec");
    const QList<QByteArray> lines = r.body.split('\n');
    ASSERT_GE(lines.size(), 3);
    const QJsonObject header = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject item = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(item["type"].toString(), "event");
    EXPECT_EQ(item["length"].toInt(), lines[2].size());
    const QJsonObject event = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(event["event_id"].toString(), header["event_id"].toString());
    EXPECT_EQ(event["event_id"].toString().size(), 32);
    EXPECT_EQ(event["environment"].toString(), "crash-time");
    EXPECT_EQ(event["server_name"].toString(), "box"); // no hook installed here
    EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "SIGABRT");
}

TEST_F(SentrySDKTest, BeforeSendAndSampleRateDecideWhatIsSent)
{
    putReport("1-1.crash", syntheticReport(SIGSEGV, R"({"server_name":"box","user":{"id":"7"}})"));
    putReport("1-2.crash", syntheticReport(SIGBUS, R"({"server_name":"box"})"));
    startWith([](SentryOptions &o) {
        o.beforeSend = [](SentryEvent e) -> std::optional<SentryEvent> {
            if (e.payload["exception"].toObject()["values"].toArray().at(0)["type"].toString() == "SIGBUS")
                return std::nullopt;
            e.serverName.reset();
            e.user.reset();
            return e;
        };
    });
    ASSERT_EVENTUALLY_EQ(server.requests.size(), 1, 10000);
    ASSERT_EVENTUALLY(folderEntries().isEmpty(), 30000); // the dropped one is gone too
    const QJsonObject event = envelopeEvent(server.requests.at(0).body);
    EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "SIGSEGV");
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_FALSE(event.contains("user"));

    SentrySDK::close();
    putReport("1-3.crash", syntheticReport(SIGILL, "{}"));
    startWith([](SentryOptions &o) { o.sampleRate = 0.0; });
    ASSERT_EVENTUALLY(folderEntries().isEmpty(), 10000);
    QTest::qWait(200);
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(SentrySDKTest, ServerFailuresKeepTheReportAndRefusalsDropIt)
{
    putReport("1-1.crash", syntheticReport(SIGSEGV, "{}"));
    server.setResponse({503, "text/plain", "busy"});
    startWith();
    ASSERT_EVENTUALLY_EQ(server.requests.size(), 1, 10000);
    QTest::qWait(200);
    EXPECT_EQ(folderEntries(), QStringList{"1-1.crash"});

    // Sent again at the next start, with the same event id.
    server.setResponse({400, "text/plain", "bad"});
    startWith();
    ASSERT_EVENTUALLY_EQ(server.requests.size(), 2, 10000);
    ASSERT_EVENTUALLY(folderEntries().isEmpty(), 30000);
    EXPECT_EQ(envelopeEvent(server.requests.at(0).body)["event_id"],
              envelopeEvent(server.requests.at(1).body)["event_id"]);
}

TEST_F(SentrySDKTest, UnreadableReportIsSetAsideAndNotSent)
{
    putReport("1-1.crash", "garbage");
    LogCapture log;
    startWith();
    ASSERT_EVENTUALLY_EQ(folderEntries(), QStringList{"1-1.crash.unreadable"}, 10000);
    EXPECT_TRUE(log.contains("[Vorna] sentry: crash report 1-1.crash is unreadable"));
    QTest::qWait(200);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(SentrySDKTest, NothingIsSentWhenClosedOrNeverStarted)
{
    putReport("1-1.crash", syntheticReport(SIGSEGV, "{}"));
    startWith();
    SentrySDK::close(); // before the waiting report was even read
    EXPECT_FALSE(SentrySDK::isEnabled());
    EXPECT_FALSE(CrashHandler::isInstalled());
    QTest::qWait(300);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(folderEntries(), QStringList{"1-1.crash"});
}

TEST_F(SentrySDKTest, UnparseableDsnLeavesReportingOffAndSaysSo)
{
    startWith(); // running first
    ASSERT_TRUE(SentrySDK::isEnabled());
    LogCapture log;
    SentrySDK::start([](SentryOptions &o) { o.dsn = "https://no-project@example.org"; });
    EXPECT_FALSE(SentrySDK::isEnabled());
    EXPECT_FALSE(CrashHandler::isInstalled());
    EXPECT_TRUE(log.contains("[Vorna] sentry: the DSN could not be parsed ("));
    EXPECT_TRUE(log.contains("); crash reporting stays off"));
}

TEST_F(SentrySDKTest, BreadcrumbsFollowTheLimitAndTheHook)
{
    startWith([](SentryOptions &o) {
        o.maxBreadcrumbs = 2;
        o.beforeBreadcrumb = [](SentryBreadcrumb b) -> std::optional<SentryBreadcrumb> {
            if (b.message == "secret")
                return std::nullopt;
            return b;
        };
    });
    for (const char *m : {"one", "secret", "two", "three"}) {
        SentryBreadcrumb b;
        b.message = m;
        SentrySDK::addBreadcrumb(b);
    }
    const QList<SentryBreadcrumb> kept = SentrySDK::breadcrumbs();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].message, "two");
    EXPECT_EQ(kept[1].message, "three");

    startWith([](SentryOptions &o) { o.maxBreadcrumbs = 0; });
    SentrySDK::addBreadcrumb(SentryBreadcrumb{});
    EXPECT_TRUE(SentrySDK::breadcrumbs().isEmpty());
}

TEST_F(SentrySDKTest, DebugFlagControlsDiagnosticLines)
{
    {
        putReport("1-1.crash", syntheticReport(SIGSEGV, "{}"));
        LogCapture log;
        startWith([](SentryOptions &o) { o.debug = false; });
        ASSERT_EVENTUALLY(folderEntries().isEmpty(), 10000);
        EXPECT_FALSE(log.contains("[Vorna] sentry:"));
    }
    {
        putReport("1-2.crash", syntheticReport(SIGSEGV, "{}"));
        LogCapture log;
        startWith([](SentryOptions &o) { o.debug = true; });
        ASSERT_EVENTUALLY(folderEntries().isEmpty(), 10000);
        EXPECT_TRUE(log.contains("[Vorna] sentry: started (environment=production, sampleRate=1)"));
        EXPECT_TRUE(log.contains("[Vorna] sentry: sending crash report "));
        ASSERT_EVENTUALLY(log.contains(" sent"), 30000);
    }
}

TEST_F(SentrySDKTest, SampleRateOutsideTheRangeCountsAsOne)
{
    putReport("1-1.crash", syntheticReport(SIGSEGV, "{}"));
    LogCapture log;
    startWith([](SentryOptions &o) { o.sampleRate = -0.5; });
    EXPECT_TRUE(log.contains("[Vorna] sentry: sampleRate -0.5 is not between 0 and 1; using 1"));
    ASSERT_EVENTUALLY_EQ(server.requests.size(), 1, 10000);
}
