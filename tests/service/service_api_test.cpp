// karvexd against the virtual processor, as a point-of-sale program sees it: over HTTP, with its token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "contract.h"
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
    // Every answer a test sees is held against the API document.
    Reply Call(const std::string& method, const std::string& path, const std::string& body = {},
               const std::string& headers = {}) {
        Connection c(daemon_->Port());
        const std::string request = RequestText(method, path, token_, body, headers);
        c.Send(request);
        return Checked(request, c.Read());
    }
    Reply Checked(const std::string& request, Reply r) const {
        EXPECT_EQ(contract_.MismatchOfRequest(request, r), "");
        return r;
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

    Contract contract_;
    TempDir dir_{"karvexd"};
    std::unique_ptr<karvex::sim::Simulator> sim_;
    std::unique_ptr<Daemon> daemon_;
    std::string token_;
};

// Every path of the OpenAPI document answers with a documented status, and a success carries the fields
// the document requires; without the token every one of them is refused.
TEST_F(ServiceApi, AnswersAsItsOpenApiDocumentSays) {
    StartDaemon();
    const QJsonObject& doc = contract_.Document();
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
    std::set<QString> operationIds;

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
        // Generated clients name their methods after these: each there, camelCase and used once.
        const QString id = op.described["operationId"].toString();
        EXPECT_TRUE(QRegularExpression("^[a-z][A-Za-z0-9]*$").match(id).hasMatch()) << id.toStdString();
        EXPECT_TRUE(operationIds.insert(id).second) << id.toStdString();
        {
            Connection c(daemon_->Port());
            const std::string request = RequestText(op.method.toStdString(), target, "", body);
            c.Send(request);
            EXPECT_EQ(Checked(request, c.Read()).status, 401);
        }
        const Reply r = Call(op.method.toStdString(), target, body);
        ASSERT_EQ(r.status, 200) << r.body;
        if (op.path == "/v1/token/rotate") token_ = r.json["token"].toString().toStdString();
    }
}

// Print data gives the goods as a list besides the processor's fixed-width texts: a name that fills its 20
// GBK bytes, one of double-width characters and one of single-width ones each come back as sold, unpadded,
// with the tax index the sale gave.
TEST_F(ServiceApi, PrintDataListsTheGoodsAsSold) {
    StartDaemon();
    struct Item {
        const char* name;
        const char* quantity;
        const char* amount;
        int tax;
    };
    const Item items[] = {
        {"一二三四五六七八九十", "1", "10.00", 3},  // exactly 20 GBK bytes: no padding to find the end by
        {"苹果", "2", "7.00", 1},
        {"pear A", "3", "4.50", 2},
    };
    QJsonArray goods;
    for (const Item& item : items)
        goods.append(QJsonObject{
            {"name", item.name},
            {"quantity", item.quantity},
            {"price", QString::number(QString(item.amount).toDouble() / QString(item.quantity).toDouble(), 'f', 2)},
            {"amount", item.amount},
            {"tax_index", item.tax}});
    const QJsonObject sale{{"kind", "issue"}, {"sale_id", "P1"}, {"goods", goods}};
    const Reply issued = Call("POST", "/v1/sales", QJsonDocument(sale).toJson().toStdString());
    ASSERT_EQ(issued.status, 200) << issued.body;
    std::string number;
    for (const std::string& which : {std::string("last"), std::string("by its number")}) {
        SCOPED_TRACE(which);
        const Reply printed = Call("GET", "/v1/print-data/" + (number.empty() ? which : number));
        number = printed.json["invoice_number"].toString().toStdString();
        ASSERT_EQ(printed.status, 200) << printed.body;
        const QJsonArray listed = printed.json["goods"].toArray();
        ASSERT_EQ(listed.size(), 3) << printed.body;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject got = listed[i].toObject();
            EXPECT_EQ(got["name"].toString(), QString(items[i].name)) << printed.body;
            EXPECT_DOUBLE_EQ(got["quantity"].toString().toDouble(), QString(items[i].quantity).toDouble());
            EXPECT_DOUBLE_EQ(got["amount"].toString().toDouble(), QString(items[i].amount).toDouble());
            EXPECT_EQ(got["tax_index"].toInt(), items[i].tax);
        }
    }
}

// The document's checker itself: each row a fault it must see (or a fit it must pass), so a checker that
// passes everything cannot make the contract test above pass for nothing.
TEST(OpenApiChecker, SeesEachKindOfMismatch) {
    const QJsonObject doc = QJsonDocument::fromJson(R"({"components":{"schemas":{
        "Item":{"type":"object","required":["n"],"properties":{"n":{"type":"integer","minimum":1,"maximum":9}}}}}})")
                                .object();
    const JsonSchema checker(doc);
    struct Row {
        const char* what;
        const char* value;   // wrapped as {"v": ...}
        const char* schema;  // the schema of v
        bool fits;
    };
    const Row rows[] = {
        {"a fit through $ref", R"({"n":3})", R"({"$ref":"#/components/schemas/Item"})", true},
        {"a dangling $ref", R"({"n":3})", R"({"$ref":"#/components/schemas/None"})", false},
        {"a required field missing", R"({})", R"({"$ref":"#/components/schemas/Item"})", false},
        {"a field the document lacks", R"({"n":3,"m":1})", R"({"$ref":"#/components/schemas/Item"})", false},
        {"an open object", R"({"m":1})", R"({"type":"object"})", true},
        {"above the maximum", R"({"n":10})", R"({"$ref":"#/components/schemas/Item"})", false},
        {"a fraction for an integer", R"({"n":1.5})", R"({"$ref":"#/components/schemas/Item"})", false},
        {"null where not nullable", "null", R"({"type":"string"})", false},
        {"null where nullable", "null", R"({"type":"string","nullable":true})", true},
        {"outside the enum", R"("answered")", R"({"type":"string","enum":["issued"]})", false},
        {"not matching the pattern", R"("12a")", R"({"type":"string","pattern":"^[0-9]+$"})", false},
        {"an item of the wrong type", R"([1,"x"])", R"({"type":"array","items":{"type":"integer"}})", false},
        {"too many items", "[1,2]", R"({"type":"array","maxItems":1,"items":{}})", false},
        {"one of two", R"("2")", R"({"oneOf":[{"type":"string"},{"type":"number"}]})", true},
        {"none of two", "true", R"({"oneOf":[{"type":"string"},{"type":"number"}]})", false},
        {"a keyword not checked", "1", R"({"type":"integer","multipleOf":2})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QJsonValue value = QJsonDocument::fromJson(QByteArray("{\"v\":") + row.value + "}").object()["v"];
        const QJsonObject schema = QJsonDocument::fromJson(row.schema).object();
        EXPECT_EQ(checker.Mismatch(value, schema).isEmpty(), row.fits) << checker.Mismatch(value, schema).toStdString();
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
    // Nothing that changes the processor goes out meanwhile: a void is a conflict, not a 500 or a send.
    const Reply voided = Call("POST", "/v1/void", R"({"invoice_number":"1"})");
    EXPECT_EQ(voided.status, 409) << voided.body;
    EXPECT_EQ(voided.json["code"].toInt(), 143);

    // Looking the sale up asks the processor again once it answers.
    sim_->clear_faults();
    EXPECT_EQ(Call("GET", "/v1/sales/J2").json["state"].toString(), "issued");
    const Reply settled = Call("POST", "/v1/sales", SaleBody("J2"));
    EXPECT_EQ(settled.status, 200) << settled.body;
    EXPECT_EQ(settled.json["state"].toString(), "issued");
    EXPECT_EQ(Requests({kIssue}).size(), 2u);
    EXPECT_EQ(sim_->state().invoices.size(), 2u);

    const Reply latest = Call("GET", "/v1/sales?limit=1");
    ASSERT_EQ(latest.json["sales"].toArray().size(), 1);
    EXPECT_EQ(latest.json["sales"].toArray()[0].toObject()["sale_id"].toString(), "J2");
    EXPECT_EQ(Call("GET", "/v1/sales/nobody").status, 404);
    const Reply badId = Call("GET", "/v1/sales/a%20b");
    EXPECT_EQ(badId.status, 400);
    EXPECT_EQ(badId.json["field"].toString(), "sale_id");

    // "NP" in place of the answer: not issued, and the client is told so as a conflict.
    Inject("0x34:np");
    const Reply np = Call("POST", "/v1/sales", SaleBody("J3"));
    EXPECT_EQ(np.status, 409) << np.body;
    EXPECT_EQ(np.json["state"].toString(), "not-issued") << np.body;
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
        {"criterion on the card password",
         RequestText("GET",
                     "/v1/tables/UserInformation?%E7%A8%8E%E6%8E%A7%E5%8D%A1%E4%BD%BF%E7%94%A8%E5%8F%A3%E4%BB%A4=1",
                     "TOKEN"),
         400, 152, "税控卡使用口令"},
        {"invoice number with a letter", RequestText("POST", "/v1/void", "TOKEN", R"({"invoice_number":"12a"})"), 400,
         152, "invoice_number"},
        {"a console command with a payload", RequestText("POST", "/v1/commands/0x45", "TOKEN"), 404, 155, "code"},
        {"print data of no number", RequestText("GET", "/v1/print-data/abc", "TOKEN"), 400, 152, "invoice_number"},
        {"body announced over 64 KiB", "POST /v1/sales HTTP/1.1\r\nHost: localhost\r\nContent-Length: 70000\r\n\r\n",
         413, 154, ""},
        {"body without a length", "POST /v1/sales HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
         501, 152, ""},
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
        const Reply r = Checked(text, c.Read());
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
        {"kind given twice", R"({"kind":"return","kind":"issue","sale_id":"H1",)" + goods + "}", "kind"},
        {"a key twice, once escaped", R"({"kind":"issue","k\u0069nd":"issue","sale_id":"H1",)" + goods + "}", "kind"},
        {"a goods key twice", item(R"("tax_index":1,"name":"梨")"), "goods[0].name"},
        {"a NUL in a goods name",
         R"({"kind":"issue","sale_id":"H1","goods":[{"name":"苹\u0000果","quantity":"2","price":"3.50","amount":"7.00","tax_index":1}]})",
         "goods[0].name"},
        {"a control character in the payer", sale(R"("payer":"A\u0007B",)" + goods), "payer"},
        {"a slash in the sale id", R"({"kind":"issue","sale_id":"a/b",)" + goods + "}", "sale_id"},
        {"a sale id of 65 characters", R"({"kind":"issue","sale_id":")" + std::string(65, 'x') + "\"," + goods + "}",
         "sale_id"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply r = Call("POST", "/v1/sales", row.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json["code"].toInt(), 152) << r.body;
        EXPECT_EQ(r.json["field"].toString().toStdString(), row.field) << r.body;
    }
    // The control's own checks name the field they refused, with the control's code.
    struct Refused {
        const char* what;
        std::string body;
        int code;
        const char* field;
    };
    const Refused refusals[] = {
        {"quantity 0", item(R"("tax_index":1)").replace(item("").find(R"("quantity":"2")"), 14, R"("quantity":"0")"),
         164, "goods[0].quantity"},
        {"price below a fen", item(R"("tax_index":1)").replace(item("").find("3.50"), 4, "0.001"), 165,
         "goods[0].price"},
        {"amount 0", item(R"("tax_index":1)").replace(item("").find("7.00"), 4, "0"), 166, "goods[0].amount"},
        // A third decimal is never rounded away.
        {"amount of a tenth of a fen", item(R"("tax_index":1)").replace(item("").find("7.00"), 4, "7.001"), 107,
         "goods[0].amount"},
        {"a name without a GBK form", item(R"("tax_index":1)").replace(item("").find("苹果"), 6, "€"), 0,
         "goods[0].name"},
    };
    for (const Refused& row : refusals) {
        SCOPED_TRACE(row.what);
        const Reply r = Call("POST", "/v1/sales", row.body);
        EXPECT_EQ(r.status, 400) << r.body;
        if (row.code != 0) {
            EXPECT_EQ(r.json["code"].toInt(), row.code) << r.body;
        }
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
    Connection stream(daemon_->Port());
    stream.Send(RequestText("GET", "/v1/events", token_));
    ASSERT_TRUE(stream.ReadUntil(": karvexd\n\n"));
    const Reply rotated = Call("POST", "/v1/token/rotate");
    ASSERT_EQ(rotated.status, 200);
    const std::string second = rotated.json["token"].toString().toStdString();
    EXPECT_NE(second, first);
    EXPECT_EQ(daemon_->Token(), second);
    EXPECT_EQ(Call("GET", "/v1/status").status, 401);
    token_ = second;
    EXPECT_EQ(Call("GET", "/v1/status").status, 200);
    // The stream opened with the old token ends with it (reading on would find the end of the stream).
    EXPECT_FALSE(stream.ReadUntil("never sent"));
    // A removed token file leaves no token valid.
    ASSERT_EQ(::unlink(daemon_->TokenFile().c_str()), 0);
    EXPECT_EQ(Call("GET", "/v1/status").status, 401);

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
    // Accepted and waiting for the line: known, not "not found".
    EXPECT_EQ(Call("GET", "/v1/sales/Q2").json["state"].toString(), "queued");
    Connection voiding(daemon_->Port());
    voiding.Send(RequestText("POST", "/v1/void", token_, R"({"invoice_number":"1"})"));
    const QJsonObject busy = StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 3; });
    EXPECT_EQ(busy["in_flight"].toObject()["code"].toInt(), kIssue) << "the reads came after the line was free";

    const Reply sale = Checked(RequestText("POST", "/v1/sales", token_), first.Read());
    EXPECT_EQ(sale.status, 200) << sale.body;
    EXPECT_EQ(sale.json["state"].toString(), "issued");
    EXPECT_EQ(Checked(RequestText("GET", "/v1/invoice-number", token_), number.Read()).json["invoice_number"],
              "0000000002");
    EXPECT_EQ(Checked(RequestText("POST", "/v1/void", token_), voiding.Read()).status, 200);
    StatusWhen([](const QJsonObject& s) { return s["queue"].toInt() == 0 && s["in_flight"].isNull(); });
    // The load read the counter; Q1 reads it again before its issue (the load's look at the newest invoice came
    // after); Q2 takes it from the read just before.
    EXPECT_EQ(Requests({0x33, kIssue, 0x36}), (std::vector<int>{0x33, 0x33, kIssue, 0x33, kIssue, 0x36}));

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

// The processor's adapter is not there when the service starts, comes, goes and comes back (the device is a
// link the test takes away and puts back, as udev does with a USB adapter's name): meanwhile line requests
// are 503 naming the device, and afterwards sales are served again without a restart.
TEST_F(ServiceApi, TheLineComesBackByItself) {
    const std::string device = dir_.path() + "/ttyKARVEX";
    const auto plug = [&] { ASSERT_EQ(::symlink(sim_->device_path().c_str(), device.c_str()), 0); };
    const auto lineIs = [](bool open) {
        return [open](const QJsonObject& s) {
            const QJsonObject line = s["line"].toObject();
            return line["open"].toBool() == open && (!open || s["online"].toBool());
        };
    };
    StartDaemon({}, device);
    for (int round = 0; round < 2; ++round) {
        const QJsonObject down = StatusWhen(lineIs(false))["line"].toObject();
        EXPECT_FALSE(down["device_present"].toBool());
        EXPECT_TRUE(down["recovering"].toBool());
        const Reply refused = Call("GET", "/v1/invoice-number");
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_NE(refused.json["detail"].toString().toStdString().find("Comm1 " + device), std::string::npos)
            << refused.body;
        plug();
        StatusWhen(lineIs(true));
        const Reply sold = Call("POST", "/v1/sales", SaleBody("L" + std::to_string(round)));
        EXPECT_EQ(sold.status, 200) << sold.body;
        ASSERT_EQ(::unlink(device.c_str()), 0);
    }
}

// An administrator rotating the token of a service that runs as another user: the file stays that user's, or
// the service could not read it at its next start.
TEST(Karvexd, RootRotatingTheTokenLeavesItTheDirectoryOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir("karvexd-owner");
    constexpr uid_t kOther = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), kOther, kOther), 0);
    int out = -1;
    const pid_t pid = Spawn({KARVEXD_PATH, "--data-dir", dir.path(), "--rotate-token"}, {}, &out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOther) << entry.path();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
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
    for (const char* option :
         {"--port", "--listen", "--unix-socket", "--allow-origin", "--data-dir", "--serial-port", "--token-file",
          "--rotate-token", "--serve-card-password", "--max-connections", "--request-timeout"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
