// karvexd against the virtual processor, as a point-of-sale program sees it: over HTTP, with its token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <thread>

#include "daemon.h"
#include "faults.h"
#include "support/processor.h"
#include "support/temp_dir.h"

namespace {

using namespace karvex::testing;
using namespace std::chrono_literals;

constexpr int kIssue = 0x34;

const std::string kApple =
    R"({"kind":"issue","sale_id":"S1","goods":[{"name":"苹果","quantity":"2","price":"3.50","amount":"7.00","tax_index":1}]})";

std::string SaleBody(const std::string& saleId) {
    std::string body = kApple;
    body.replace(body.find("S1"), 2, saleId);
    return body;
}

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = StartProcessor();
        ASSERT_NE(sim_, nullptr);
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_EQ(daemon_->Stop(), 0);
        }
        if (sim_) sim_->stop();
    }
    void StartDaemon(std::vector<std::string> extra = {}, std::string device = {}, std::vector<std::string> env = {}) {
        daemon_ = std::make_unique<Daemon>(dir_.path(), device.empty() ? sim_->device_path() : device);
        ASSERT_TRUE(daemon_->Start(std::move(extra), std::move(env)));
        token_ = daemon_->Token();
    }
    Reply Call(const std::string& method, const std::string& path, const std::string& body = {},
               const std::string& headers = {}) {
        Connection c(daemon_->Port());
        c.Send(RequestText(method, path, token_, body, headers));
        return c.Read();
    }
    // Polls the status until `done` holds for it (each poll is a request, so nothing waits on a clock).
    QJsonObject StatusWhen(const std::function<bool(const QJsonObject&)>& done) {
        for (int i = 0; i < 3000; ++i) {
            const QJsonObject s = Call("GET", "/v1/status").json;
            if (done(s)) return s;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the status never came to the expected state";
        return {};
    }
    void Inject(const std::string& text) {
        std::string error;
        auto fault = karvex::sim::parse_fault(text, error);
        ASSERT_TRUE(fault) << error;
        sim_->inject(*fault);
    }
    std::vector<int> Requests(std::initializer_list<int> of) const {
        std::vector<int> out;
        for (int code : RequestCommands(*sim_))
            if (std::find(of.begin(), of.end(), code) != of.end()) out.push_back(code);
        return out;
    }

    TempDir dir_{"karvexd"};
    std::unique_ptr<karvex::sim::Simulator> sim_;
    std::unique_ptr<Daemon> daemon_;
    std::string token_;
};

// Every path of the OpenAPI document answers with a documented status, and a success carries the fields
// the document requires; without the token every one of them is refused.
TEST_F(ServiceApi, AnswersAsItsOpenApiDocumentSays) {
    StartDaemon();
    QFile file(OPENAPI_PATH);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject schemas = doc["components"].toObject()["schemas"].toObject();
    const auto resolve = [&](QJsonObject schema) {
        const QString ref = schema["$ref"].toString();
        return ref.isEmpty() ? schema : schemas[ref.section('/', -1)].toObject();
    };
    struct Operation {
        QString path, method;
        QJsonObject described;
    };
    std::vector<Operation> operations;
    const QJsonObject paths = doc["paths"].toObject();
    for (auto p = paths.begin(); p != paths.end(); ++p) {
        const QJsonObject methods = p.value().toObject();
        for (auto m = methods.begin(); m != methods.end(); ++m)
            operations.push_back({p.key(), m.key().toUpper(), m.value().toObject()});
    }
    // A sale first, so that the reads have an invoice and a journal record; the rotation last, as it
    // replaces the token.
    const auto rank = [](const Operation& o) {
        return o.method == "POST" && o.path == "/v1/sales" ? 0 : o.path == "/v1/token/rotate" ? 2 : 1;
    };
    std::stable_sort(operations.begin(), operations.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
    ASSERT_GE(operations.size(), 12u);

    for (const Operation& op : operations) {
        SCOPED_TRACE((op.method + " " + op.path).toStdString());
        QString path = op.path;
        QString query;
        for (const QJsonValue& p : op.described["parameters"].toArray()) {
            const QJsonObject param = p.toObject();
            if (!param.contains("example")) continue;
            const QString value = param["example"].toVariant().toString();
            if (param["in"] == "path") path.replace("{" + param["name"].toString() + "}", value);
            if (param["in"] == "query") query += (query.isEmpty() ? "?" : "&") + param["name"].toString() + "=" + value;
        }
        const std::string target = QUrl(path).toEncoded().toStdString() + query.toStdString();
        const QJsonObject example = op.described["requestBody"]
                                        .toObject()["content"]
                                        .toObject()["application/json"]
                                        .toObject()["example"]
                                        .toObject();
        const std::string body = example.isEmpty() ? "" : QJsonDocument(example).toJson().toStdString();
        const QJsonObject responses = op.described["responses"].toObject();
        ASSERT_TRUE(responses.contains("401"));
        {
            Connection c(daemon_->Port());
            c.Send(RequestText(op.method.toStdString(), target, "", body));
            EXPECT_EQ(c.Read().status, 401);
        }
        Connection c(daemon_->Port());
        c.Send(RequestText(op.method.toStdString(), target, token_, body));
        const Reply r = c.Read();
        ASSERT_TRUE(responses.contains(QString::number(r.status))) << r.status << " " << r.body;
        ASSERT_EQ(r.status, 200) << r.body;
        const QJsonObject content = responses["200"].toObject()["content"].toObject();
        if (content.contains("text/event-stream")) {
            EXPECT_EQ(r.headers.at("content-type").rfind("text/event-stream", 0), 0u);
            continue;
        }
        const QJsonObject schema = resolve(content["application/json"].toObject()["schema"].toObject());
        for (const QJsonValue& field : schema["required"].toArray())
            EXPECT_TRUE(r.json.contains(field.toString())) << field.toString().toStdString() << " in " << r.body;
        if (op.path == "/v1/token/rotate") token_ = r.json["token"].toString().toStdString();
    }
}

// A sale id is issued once: a repeat answers the journal's record without sending, other content under the
// same id is refused; a sale whose outcome was lost stays in doubt until the processor can be asked, and is
// then settled without a second invoice.
TEST_F(ServiceApi, SaleIdIsIssuedOnceAndDoubtIsSettled) {
    StartDaemon({}, {}, {"KARVEX_TICK_MS=50"});
    const Reply first = Call("POST", "/v1/sales", SaleBody("J1"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["state"].toString(), "issued");
    const Reply repeat = Call("POST", "/v1/sales", SaleBody("J1"));
    EXPECT_EQ(repeat.status, 200) << repeat.body;
    EXPECT_EQ(repeat.json["invoice_number"], first.json["invoice_number"]);
    std::string other = SaleBody("J1");
    other.replace(other.find("苹果"), 6, "香蕉");
    const Reply reused = Call("POST", "/v1/sales", other);
    EXPECT_EQ(reused.status, 409) << reused.body;
    EXPECT_EQ(reused.json["code"].toInt(), 138);
    EXPECT_EQ(Requests({kIssue}).size(), 1u);

    // Neither the answer nor the processor's last invoice comes: the outcome cannot be known yet. The counter
    // was the exchange just before, so the sale needs no read of it and goes out.
    EXPECT_EQ(Call("GET", "/v1/invoice-number").status, 200);
    Inject("*:lost:always");
    const Reply lost = Call("POST", "/v1/sales", SaleBody("J2"));
    EXPECT_EQ(lost.status, 409) << lost.body;
    EXPECT_EQ(lost.json["code"].toInt(), 143);
    EXPECT_EQ(lost.json["state"].toString(), "in-doubt");
    EXPECT_EQ(Call("GET", "/v1/sales/J2").json["state"].toString(), "in-doubt");

    sim_->clear_faults();
    const Reply settled = Call("POST", "/v1/sales", SaleBody("J2"));
    EXPECT_EQ(settled.status, 200) << settled.body;
    EXPECT_EQ(settled.json["state"].toString(), "issued");
    EXPECT_EQ(Requests({kIssue}).size(), 2u);
    EXPECT_EQ(sim_->state().invoices.size(), 2u);

    const Reply latest = Call("GET", "/v1/sales?limit=1");
    ASSERT_EQ(latest.json["sales"].toArray().size(), 1);
    EXPECT_EQ(latest.json["sales"].toArray()[0].toObject()["sale_id"].toString(), "J2");
    EXPECT_EQ(Call("GET", "/v1/sales/nobody").status, 404);
}

// Requests refused before anything reaches the line, each with its status, the result code and the field.
TEST_F(ServiceApi, RefusesWithTheStatusThatFits) {
    StartDaemon({"--allow-origin", "http://pos.example"});
    struct Row {
        const char* what;
        std::string request;  // with "TOKEN" for the token
        int status;
        int code;  // 0: no error body expected
        const char* field;
    };
    const std::string big(20000, 'x');
    const Row rows[] = {
        {"no token", "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n", 401, 153, ""},
        {"wrong token",
         "GET /v1/status HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer 0123456789abcdef0123\r\n\r\n", 401, 153,
         ""},
        {"token in the query of another path", "GET /v1/status?token=TOKEN HTTP/1.1\r\nHost: localhost\r\n\r\n", 401,
         153, ""},
        {"a page of another site", RequestText("GET", "/v1/status", "TOKEN", "", "Origin: http://evil.example\r\n"),
         403, 153, ""},
        {"a host name pointed at the loopback",
         "GET /v1/status HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer TOKEN\r\n\r\n", 403, 153, ""},
        {"unknown path", RequestText("GET", "/v1/nothing", "TOKEN"), 404, 155, ""},
        {"page file missing", RequestText("GET", "/page/none.html", ""), 404, 155, ""},
        {"page path leaving its folder", RequestText("GET", "/page/../v1/status", ""), 404, 155, ""},
        {"wrong method", RequestText("DELETE", "/v1/status", "TOKEN"), 405, 155, ""},
        {"unknown table", RequestText("GET", "/v1/tables/Nope", "TOKEN"), 404, 155, "table"},
        {"page size 0", RequestText("GET", "/v1/tables/InvoiceNumber?limit=0", "TOKEN"), 400, 152, "limit"},
        {"criterion on no field", RequestText("GET", "/v1/tables/InvoiceNumber?%E9%A2%9C%E8%89%B2=1", "TOKEN"), 400,
         152, "颜色"},
        {"criterion malformed", RequestText("GET", "/v1/tables/InvoiceNumber?where=a%20%3C%201", "TOKEN"), 400, 3075,
         "where"},
        {"invoice number with a letter", RequestText("POST", "/v1/void", "TOKEN", R"({"invoice_number":"12a"})"), 400,
         152, "invoice_number"},
        {"a console command with a payload", RequestText("POST", "/v1/commands/0x45", "TOKEN"), 404, 155, "code"},
        {"print data of no number", RequestText("GET", "/v1/print-data/abc", "TOKEN"), 400, 152, "invoice_number"},
        {"body announced over 64 KiB", "POST /v1/sales HTTP/1.1\r\nHost: localhost\r\nContent-Length: 70000\r\n\r\n",
         413, 154, ""},
        {"body without a length", "POST /v1/sales HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
         413, 154, ""},
        {"head over 16 KiB", "GET /v1/status HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 431, 154, ""},
        {"no request line", "HELLO\r\n\r\n", 400, 152, ""},
        {"preflight of an allowed origin",
         "OPTIONS /v1/sales HTTP/1.1\r\nHost: localhost\r\nOrigin: "
         "http://pos.example\r\nAccess-Control-Request-Method: POST\r\n\r\n",
         204, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = row.request;
        for (auto at = text.find("TOKEN"); at != std::string::npos; at = text.find("TOKEN"))
            text.replace(at, 5, token_);
        Connection c(daemon_->Port());
        c.Send(text);
        const Reply r = c.Read();
        EXPECT_EQ(r.status, row.status) << r.body;
        if (row.code == 0) continue;
        EXPECT_EQ(r.json["code"].toInt(), row.code) << r.body;
        EXPECT_FALSE(r.json["message"].toString().isEmpty());
        EXPECT_EQ(r.json["field"].toString().toStdString(), row.field) << r.body;
    }
    const Reply preflight = [&] {
        Connection c(daemon_->Port());
        c.Send("OPTIONS /v1/sales HTTP/1.1\r\nHost: localhost\r\nOrigin: http://pos.example\r\n\r\n");
        return c.Read();
    }();
    EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), "http://pos.example");
    EXPECT_NE(preflight.headers.at("access-control-allow-headers").find("Authorization"), std::string::npos);

    // The processor's own refusal of a sale conflicts with its state.
    Inject("0x34:er:35");
    const Reply refused = Call("POST", "/v1/sales", SaleBody("R1"));
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.json["code"].toInt(), 35);
}

// Hostile bodies get 400 (413 when too large) naming the field where there is one; nothing reaches the
// processor, and the service goes on answering.
TEST_F(ServiceApi, HostileBodiesAreRefusedAndNothingIsSent) {
    StartDaemon();
    const std::string goods =
        R"("goods":[{"name":"苹果","quantity":"2","price":"3.50","amount":"7.00","tax_index":1}])";
    const auto sale = [&](const std::string& fields) {
        return "{\"kind\":\"issue\",\"sale_id\":\"H1\"," + fields + "}";
    };
    const auto item = [](const std::string& fields) {
        return R"({"kind":"issue","sale_id":"H1","goods":[{"name":"苹果","quantity":"2","price":"3.50","amount":"7.00",)" +
               fields + "}]}";
    };
    struct Row {
        const char* what;
        std::string body;
        const char* field;
    };
    const Row rows[] = {
        {"cut short", R"({"kind":"issue",)", ""},
        {"not an object", "[1,2]", ""},
        {"nested 30000 deep", std::string(30000, '[') + std::string(30000, ']'), ""},
        {"a number beyond a double", sale(R"("fh_number":1e999,)" + goods), ""},
        {"a huge integer", sale(R"("fh_number":123456789012345678901234567890,)" + goods), "fh_number"},
        {"invalid UTF-8", sale("\"payer\":\"\xff\xfe\"," + goods), ""},
        {"a NUL byte", std::string("{\"kind\":\0\"issue\"}", 17), ""},
        {"unknown field", sale(R"("colour":"red",)" + goods), "colour"},
        {"kind of a wrong type", R"({"kind":5,"sale_id":"H1",)" + goods + "}", "kind"},
        {"kind unknown", R"({"kind":"gift","sale_id":"H1",)" + goods + "}", "kind"},
        {"sale id missing", R"({"kind":"issue",)" + goods + "}", "sale_id"},
        {"分户 number out of range", sale(R"("fh_number":70000,)" + goods), "fh_number"},
        {"分户 number with a fraction", sale(R"("fh_number":1.5,)" + goods), "fh_number"},
        {"no goods", sale(R"("goods":[])"), "goods"},
        {"seven goods", sale(R"("goods":[{},{},{},{},{},{},{}])"), "goods"},
        {"goods item not an object", sale(R"("goods":["apple"])"), "goods[0]"},
        {"unknown goods field", item(R"("tax_index":1,"colour":"red")"), "goods[0].colour"},
        {"name over 20 GBK bytes",
         R"({"kind":"issue","sale_id":"H1","goods":[{"name":"一二三四五六七八九十一","quantity":"2","price":"3.50","amount":"7.00","tax_index":1}]})",
         "goods[0].name"},
        {"quantity over 655.35",
         R"({"kind":"issue","sale_id":"H1","goods":[{"name":"苹果","quantity":"1000","price":"3.50","amount":"7.00","tax_index":1}]})",
         "goods[0].quantity"},
        {"negative price",
         R"({"kind":"issue","sale_id":"H1","goods":[{"name":"苹果","quantity":"2","price":-3.5,"amount":"7.00","tax_index":1}]})",
         "goods[0].price"},
        {"tax index 0", item(R"("tax_index":0)"), "goods[0].tax_index"},
        {"tax index as text", item(R"("tax_index":"1")"), "goods[0].tax_index"},
        {"return without the invoice returned", R"({"kind":"return","sale_id":"H1",)" + goods + "}",
         "returned_invoice"},
        {"payer over 40 GBK bytes", sale("\"payer\":\"" + std::string(41, 'p') + "\"," + goods), "payer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply r = Call("POST", "/v1/sales", row.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json["code"].toInt(), 152) << r.body;
        EXPECT_EQ(r.json["field"].toString().toStdString(), row.field) << r.body;
    }
    // 10 MB: refused from the head; the rest is read and dropped, not kept.
    Connection c(daemon_->Port());
    c.Send(RequestText("POST", "/v1/sales", token_, std::string(10 * 1024 * 1024, '[')));
    EXPECT_EQ(c.Read().status, 413);

    EXPECT_EQ(Call("GET", "/v1/status").status, 200);
    EXPECT_TRUE(Requests({kIssue}).empty());
}

// The token: refused when missing or wrong (above), replaced through the API or by a second karvexd, the
// file readable by the service's user only.
TEST_F(ServiceApi, RotatedTokenReplacesTheOldOne) {
    StartDaemon();
    struct stat st {};
    ASSERT_EQ(::stat(daemon_->TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first = token_;
    const Reply rotated = Call("POST", "/v1/token/rotate");
    ASSERT_EQ(rotated.status, 200);
    const std::string second = rotated.json["token"].toString().toStdString();
    EXPECT_NE(second, first);
    EXPECT_EQ(daemon_->Token(), second);
    EXPECT_EQ(Call("GET", "/v1/status").status, 401);
    token_ = second;
    EXPECT_EQ(Call("GET", "/v1/status").status, 200);

    int out = -1;
    const pid_t pid = Spawn({KARVEXD_PATH, "--data-dir", dir_.path(), "--rotate-token"}, {}, &out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Call("GET", "/v1/status").status, 401);
    token_ = daemon_->Token();
    EXPECT_NE(token_, second);
    EXPECT_EQ(Call("GET", "/v1/status").status, 200);
    ASSERT_EQ(::stat(daemon_->TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Many clients, one line: line requests run one at a time in the order they came, reads are answered while
// the line is busy, a client that goes away does not cancel its sale, and the event stream carries the
// command log and the progress of a multi-packet answer.
TEST_F(ServiceApi, LineRequestsQueueInOrderWhileReadsAreServed) {
    StartDaemon();
    Connection events(daemon_->Port());
    events.Send("GET /v1/events?token=" + token_ + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(events.ReadUntil(": karvexd\n\n"));
    EXPECT_NE(events.Buffer().find("text/event-stream"), std::string::npos);

    // The first sale holds the line while the processor asks it to wait.
    Inject("0x34:wt:100:30");
    Connection first(daemon_->Port());
    first.Send(RequestText("POST", "/v1/sales", token_, SaleBody("Q1")));
    StatusWhen([](const QJsonObject& s) { return s["in_flight"].toObject()["code"].toInt() == kIssue; });

    EXPECT_EQ(Call("GET", "/v1/tables/InvoiceNumber?limit=5").status, 200);
    Connection number(daemon_->Port());
    number.Send(RequestText("GET", "/v1/invoice-number", token_));
    StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 1; });
    {
        Connection gone(daemon_->Port());
        gone.Send(RequestText("POST", "/v1/sales", token_, SaleBody("Q2")));
        StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 2; });
    }
    Connection voiding(daemon_->Port());
    voiding.Send(RequestText("POST", "/v1/void", token_, R"({"invoice_number":"1"})"));
    const QJsonObject busy = StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 3; });
    EXPECT_EQ(busy["in_flight"].toObject()["code"].toInt(), kIssue) << "the reads came after the line was free";

    const Reply sale = first.Read();
    EXPECT_EQ(sale.status, 200) << sale.body;
    EXPECT_EQ(sale.json["state"].toString(), "issued");
    EXPECT_EQ(number.Read().json["invoice_number"].toString(), "0000000002");
    EXPECT_EQ(voiding.Read().status, 200);
    StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 0 && s["in_flight"].isNull(); });
    // Q1 reads the counter before its issue; Q2 takes it from the read just before.
    EXPECT_EQ(Requests({0x33, kIssue, 0x36}), (std::vector<int>{0x33, kIssue, 0x33, kIssue, 0x36}));

    EXPECT_TRUE(events.ReadUntil("event: log\ndata: "));
    // The tax items come in several packets: each is a progress event, and the last says it is done.
    EXPECT_EQ(Call("POST", "/v1/commands/0x39").status, 200);
    EXPECT_TRUE(events.ReadUntil("\"done\":true"));
    EXPECT_NE(events.Buffer().find("event: progress\ndata: {\"command\":"), std::string::npos);

    // A client that comes back with the last id it saw gets what came after it, and nothing twice; one with an
    // id of an earlier run gets every kept event.
    const std::string seen = events.Buffer();
    const std::size_t at = seen.find("id: ");
    ASSERT_NE(at, std::string::npos);
    const std::string firstId = seen.substr(at + 4, seen.find('\n', at) - at - 4);
    for (const std::string& last : {firstId, std::string("1-1")}) {
        Connection again(daemon_->Port());
        again.Send("GET /v1/events?token=" + token_ + " HTTP/1.1\r\nHost: localhost\r\nLast-Event-ID: " + last +
                   "\r\n\r\n");
        EXPECT_TRUE(again.ReadUntil("\"done\":true")) << last;
        EXPECT_EQ(again.Buffer().find("id: " + firstId + "\n") != std::string::npos, last != firstId) << last;
    }
}

// Without its processor the service still starts and says so, also over its Unix socket; line requests get
// 503.
TEST_F(ServiceApi, UnreachableProcessorAnswersUnavailable) {
    const std::string socket = dir_.path() + "/karvexd.sock";
    StartDaemon({"--unix-socket", socket}, dir_.path() + "/no-such-tty");
    {
        Connection local(socket);
        local.Send(RequestText("GET", "/v1/status", token_));
        EXPECT_EQ(local.Read().status, 200);
    }
    const Reply status = Call("GET", "/v1/status");
    EXPECT_FALSE(status.json["line"].toObject()["open"].toBool());
    EXPECT_FALSE(status.json["online"].toBool());
    const Reply online = Call("POST", "/v1/online");
    EXPECT_EQ(online.status, 503) << online.body;
    EXPECT_FALSE(online.json["message"].toString().isEmpty());
}

TEST(Karvexd, HelpNamesEveryOption) {
    int out = -1;
    const pid_t pid = Spawn({KARVEXD_PATH, "--help"}, {}, &out);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* option : {"--port", "--listen", "--unix-socket", "--allow-origin", "--data-dir", "--serial-port",
                               "--token-file", "--rotate-token"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
