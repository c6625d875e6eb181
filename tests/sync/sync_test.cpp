// The store's outbox and its sync with a real PostgreSQL server started by the test: registers that issue
// and upload, a server stopped mid-sync, a row the centre refuses, an older store joining in.
#include <QString>

#include <thread>

#include "commands/issuers.h"
#include "control/control_module.h"
#include "karvex/fiscal.h"
#include "pg_server.h"
#include "store/store_access.h"
#include "support/processor.h"
#include "support/scripted_ui.h"
#include "sync/fleet_sync.h"
#include "sync/sync_worker.h"
#include "sync_support.h"

namespace karvex::testing {
namespace {

using sync::SyncSettings;

TEST(SyncAddress, PasswordsStayOutAndTheShownAddressSaysWhereTo) {
    struct Case {
        const char* address;
        const char* passfile;
        std::int32_t code;
        const char* shown;  // for 0
    };
    const Case cases[] = {
        {"postgresql://hq:secret@db.example/central", "", result::kSyncBadAddress, ""},
        {"host=db.example password=secret dbname=central", "", result::kSyncBadAddress, ""},
        {"", "", result::kSyncBadAddress, ""},
        {"no such words", "", result::kSyncBadAddress, ""},
        {"postgresql://hq@db.example:6432/central?sslmode=verify-full", "", 0,
         "hq@db.example:6432/central sslmode=verify-full"},
        {"service=central", "/etc/karvex/pgpass", 0, "service=central localhost/"},
    };
    for (const Case& c : cases) {
        SyncSettings s;
        s.address = c.address;
        s.passwordFile = c.passfile;
        std::vector<std::pair<std::string, std::string>> params;
        std::string shown, why;
        ASSERT_EQ(sync::ParseCentralAddress(s, params, shown, why), c.code) << c.address;
        if (c.code != 0) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find("secret"), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(shown, c.shown);
        std::map<std::string, std::string> given(params.begin(), params.end());
        EXPECT_EQ(given.count("password"), 0u);
        if (*c.passfile) {
            EXPECT_EQ(given["passfile"], c.passfile);
        }
    }
}

TEST(SyncBackoff, DoublesWithEveryFailureUpToTheCap) {
    using ms = std::chrono::milliseconds;
    const std::pair<int, long> cases[] = {{0, 5000}, {1, 10000}, {2, 20000}, {5, 160000}, {6, 300000}, {60, 300000}};
    for (auto [failures, delay] : cases) {
        EXPECT_EQ(sync::NextAttemptDelay(failures, ms(5000), ms(300000)), ms(delay)) << failures;
    }
}

class CentralTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        settings_.address = server_.Url();
        settings_.passwordFile = server_.PassFile();
        std::string message;
        ASSERT_EQ(sync::InitCentral(settings_, message), 0) << message;
        central_ = server_.Connect();
        ASSERT_EQ(PQstatus(central_), CONNECTION_OK) << PQerrorMessage(central_);
    }
    void TearDown() override { PQfinish(central_); }

    std::int32_t Push(const std::string& dir, std::string* error = nullptr, std::int64_t* sent = nullptr) {
        StoreConnection store;
        EXPECT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        sync::FleetSync fleet(store);
        const std::int32_t rc = fleet.Push(settings_, sent);
        if (error) *error = fleet.LastErrorText();
        return rc;
    }

    std::string CentralValue(const std::string& sql) {
        PGresult* r = PQexec(central_, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(central_);
        std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }

    PgServer server_;
    SyncSettings settings_;
    PGconn* central_ = nullptr;
};

// Three registers, each its own processor and store, issue invoices and read their data; after each has
// synced, the central tables hold exactly the union of the local ones, each row under its register.
TEST_F(CentralTest, ThreeRegistersIssueUploadAndSyncIntoOneCentre) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<TableRows> local;
    for (int reg = 1; reg <= 3; ++reg) {
        dirs.push_back(std::make_unique<TempDir>("karvex-register"));
        auto sim = StartProcessor();
        ASSERT_NE(sim, nullptr);
        sim->update_state(
            [&](sim::MachineState& s) { s.factory.machine_number = "110000000000000" + std::to_string(reg); });
        Settings settings;
        settings.dataDirectory = dirs.back()->path();
        settings.devices[1] = sim->device_path();
        {
            Fiscal fiscal(settings);
            fiscal.SetUserInterface(std::make_shared<ScriptedUi>());
            ASSERT_EQ(fiscal.LoadFiscalForm(), 0);
            ASSERT_EQ(fiscal.FiscalOnline(), 0);
            for (CommandCode code :
                 {CommandCode::GetMachineData, CommandCode::UserInformation, CommandCode::AlreadyInvoice})
                ASSERT_EQ(ModuleOf(fiscal).RunMenuCommandForHost(code), 0);
            for (int n = 0; n < reg; ++n) {
                ASSERT_EQ(fiscal.FiscalMakeInv(52, 0, 0, "", QString::fromUtf8("付款人"), 1,
                                               QString::fromUtf8("商品                "), "1.5        ", "2          ",
                                               "3.00       ", "1"),
                          0);
            }
            // The day's print data and day trade, as the console uploads them.
            ControlModule& m = ModuleOf(fiscal);
            const DateInput day{"2024", "03", "15"};
            for (int upload = 0; upload < 2; ++upload) {
                m.SetCommandResult(result::kCommandUnderWay);
                IssueResult sent = upload == 0
                                       ? IssuePrintData(m.MakeIssueContext(), false, RangeInput{"", "", day, day})
                                       : IssueDayTrade(m.MakeIssueContext(), day, day);
                ASSERT_TRUE(sent.sent) << sent.code;
                ASSERT_EQ(m.WaitForCommand(), 0);
            }
            fiscal.UnloadFicalForm(0);
        }
        sim->stop();
        local.push_back(LocalRows(*dirs.back()));
        ASSERT_EQ(local.back()["InvPrintData"].size(), static_cast<std::size_t>(reg));
        ASSERT_EQ(local.back()["SalesJournal"].size(), static_cast<std::size_t>(reg));
    }
    for (auto& dir : dirs) {
        std::string error;
        ASSERT_EQ(Push(*dir, &error), 0) << error;
    }
    const TableRows expected = Union(local);
    const TableRows central = CentralRows(central_);
    for (const sync::CentralTable& t : sync::CentralTables()) {
        EXPECT_EQ(central.count(t.name) ? central.at(t.name) : std::multiset<std::string>{},
                  expected.count(t.name) ? expected.at(t.name) : std::multiset<std::string>{})
            << t.name;
    }
    EXPECT_EQ(CentralValue("SELECT count(*) FROM karvex.registers"), "3");
    EXPECT_EQ(CentralValue("SELECT sum(invoices) FROM karvex.invoices_per_register_day"), "6");
    // Syncing again sends nothing and changes nothing.
    std::int64_t sent = -1;
    ASSERT_EQ(Push(*dirs[0], nullptr, &sent), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(CentralRows(central_), central);
}

TEST_F(CentralTest, SchemaIsVersionedAndASyncNeedsItsVersion) {
    TempDir dir("karvex-register");
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, "1100000000000009", 1, 5);
    }
    std::string message;
    // TLS as the address asks: this server has none, so an address that requires it is not served in clear.
    SyncSettings tls = settings_;
    tls.address += "?sslmode=require";
    EXPECT_EQ(sync::InitCentral(tls, message), result::kSyncConnectFailed);
    EXPECT_NE(message.find("SSL"), std::string::npos) << message;
    ASSERT_EQ(sync::InitCentral(settings_, message), 0) << "a second init changes nothing";
    EXPECT_EQ(CentralValue("SELECT string_agg(version::text, ',' ORDER BY version) FROM karvex.schema_version"),
              "1,2,3,4");
    // A database at the first version gains the sales journal and its view.
    PQclear(PQexec(central_,
                   "DROP VIEW karvex.sales_in_doubt; DROP TABLE karvex.\"SalesJournal\";"
                   " DELETE FROM karvex.schema_version WHERE version >= 2"));
    ASSERT_EQ(sync::InitCentral(settings_, message), 0) << message;
    EXPECT_NE(message.find("从版本 1 升到版本 4"), std::string::npos) << message;
    EXPECT_EQ(CentralValue("SELECT count(*) FROM karvex.sales_in_doubt"), "0");
    // At the second version a journal row was keyed without its creation time; the upgrade keeps it.
    PQclear(PQexec(central_,
                   "ALTER TABLE karvex.\"SalesJournal\" DROP CONSTRAINT \"SalesJournal_pkey\","
                   " ADD PRIMARY KEY (machine_no, karvex_row); DELETE FROM karvex.schema_version WHERE version >= 3;"
                   " INSERT INTO karvex.\"SalesJournal\" (machine_no, karvex_row, \"CreatedAt\", \"State\")"
                   " VALUES ('1100000000000009', 1, '2026-12-01 09:00:00', 'sent')"));
    ASSERT_EQ(sync::InitCentral(settings_, message), 0) << message;
    EXPECT_NE(message.find("从版本 2 升到版本 4"), std::string::npos) << message;
    EXPECT_EQ(CentralValue("SELECT count(*) FROM karvex.sales_in_doubt WHERE created_at = '2026-12-01 09:00:00'"), "1");
    EXPECT_EQ(CentralValue("SELECT count(*) FROM pg_index WHERE indrelid = 'karvex.\"SalesJournal\"'::regclass"
                           " AND indisprimary AND indnatts = 3"),
              "1");
    PQclear(PQexec(central_, "DELETE FROM karvex.\"SalesJournal\""));
    PQclear(PQexec(central_, "UPDATE karvex.schema_version SET version = 99"));
    EXPECT_EQ(sync::InitCentral(settings_, message), result::kSyncSchemaMismatch);
    EXPECT_NE(message.find("99"), std::string::npos) << message;
    std::string error;
    EXPECT_EQ(Push(dir, &error), result::kSyncSchemaMismatch) << error;
    PQclear(PQexec(central_, "SET client_min_messages = warning; DROP SCHEMA karvex CASCADE"));
    EXPECT_EQ(Push(dir, &error), result::kSyncSchemaMismatch);
    EXPECT_NE(error.find("karvex sync --init"), std::string::npos) << error;
    StoreConnection store;
    ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
    EXPECT_EQ(Waiting(store), 6) << "nothing leaves the outbox for a centre that cannot take it";
    {
        // Rows stored before the processor's machine data was read wait for it, then go under its number.
        ASSERT_EQ(sync::InitCentral(settings_, message), 0) << message;
        TempDir early("karvex-register");
        {
            StoreConnection s;
            ASSERT_EQ(s.Open(StoreFile(early), BuiltInStoreKey()), 0) << s.LastErrorText();
            Exec(s,
                 "INSERT INTO \"InvPrintData\" (\"开票日期发票号\", \"发票号\") VALUES ('202612070000000001', "
                 "'0000000001')");
        }
        EXPECT_EQ(Push(early, &error), result::kSyncNoMachineNumber) << error;
        {
            StoreConnection s;
            ASSERT_EQ(s.Open(StoreFile(early), BuiltInStoreKey()), 0) << s.LastErrorText();
            EXPECT_EQ(Waiting(s), 1);
            FillRegister(s, "1100000000000010", 2, 1);
        }
        ASSERT_EQ(Push(early, &error), 0) << error;
        EXPECT_EQ(CentralValue("SELECT count(*) FROM karvex.\"InvPrintData\" WHERE machine_no = '1100000000000010'"),
                  "2");
    }
    sync::SyncStatus status;
    ASSERT_EQ(sync::FleetSync(store).ReadStatus(status), 0);
    EXPECT_EQ(status.lastCode, result::kSyncSchemaMismatch);
    EXPECT_EQ(status.failures, 2);
    EXPECT_EQ(status.central.find(PgServer::kPassword), std::string::npos);
}

// A register's store is recreated (found unusable and replaced, a new disk): its journal numbers its rows
// from 1 again, and they land centrally beside the older generation's instead of over it, while a row sent
// again still replaces its own central copy.
TEST_F(CentralTest, RecreatedStoreAddsItsJournalBesideTheOlderOne) {
    TempDir dir("karvex-register");
    auto fill = [&](int first, const std::vector<std::string>& created) {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, "1100000000000011", first, 1);
        for (const std::string& at : created)
            Exec(store, "INSERT INTO \"SalesJournal\" (\"Kind\", \"CreatedAt\", \"State\") VALUES (52, '" + at +
                            "', 'answered')");
    };
    fill(1, {"2026-12-01 09:00:00", "2026-12-01 09:05:00"});
    std::string error;
    ASSERT_EQ(Push(dir, &error), 0) << error;
    const TableRows first = LocalRows(dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
    fill(2, {"2026-12-07 10:00:00"});
    ASSERT_EQ(Push(dir, &error), 0) << error;
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        Exec(store, "UPDATE \"SalesJournal\" SET \"State\" = 'in-doubt' WHERE karvex_row = 1");
    }
    ASSERT_EQ(Push(dir, &error), 0) << error;
    EXPECT_EQ(CentralRows(central_)["SalesJournal"], Union({first, LocalRows(dir)})["SalesJournal"]);
    EXPECT_EQ(CentralValue("SELECT count(*) FROM karvex.sales_in_doubt"), "1");
}

// The server goes down after the second batch and comes back: the sync fails without losing a row, the
// status says so, and the next sync sends the rest.
TEST_F(CentralTest, ServerStoppedMidSyncLosesNothing) {
    TempDir dir("karvex-register");
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, "1100000000000004", 1, 500);
    }
    settings_.batchRows = 50;
    settings_.afterBatch = [&](std::int64_t sent) {
        if (sent == 100) {
            ASSERT_TRUE(server_.Stop());
        }
    };
    std::string error;
    const std::int32_t rc = Push(dir, &error);
    EXPECT_TRUE(rc == result::kSyncConnectionLost || rc == result::kSyncConnectFailed) << rc << " " << error;
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        EXPECT_EQ(Waiting(store), 401);
        sync::SyncStatus status;
        ASSERT_EQ(sync::FleetSync(store).ReadStatus(status), 0);
        EXPECT_EQ(status.lastCode, rc);
        EXPECT_EQ(status.rowsSent, 100);
        EXPECT_EQ(status.failures, 1);
    }
    ASSERT_TRUE(server_.Up());
    settings_.afterBatch = nullptr;
    PQfinish(central_);
    central_ = server_.Connect();
    ASSERT_EQ(Push(dir, &error), 0) << error;
    EXPECT_EQ(CentralRows(central_), LocalRows(dir));
}

// A long outbox (a first sync) with rows issued and corrected while it goes: rows already sent and rows
// still waiting both arrive in their newest version, the sale's writes are never refused, and the outbox
// ends empty.
TEST_F(CentralTest, RowsChangedDuringAFirstSyncArriveInTheirNewestVersion) {
    TempDir dir("karvex-register");
    StoreConnection writer;
    ASSERT_EQ(writer.Open(StoreFile(dir), BuiltInStoreKey()), 0) << writer.LastErrorText();
    FillRegister(writer, "1100000000000009", 1, 600);
    // Batches small enough for the outbox to count as long (removed beside the reading).
    settings_.batchRows = 20;
    settings_.afterBatch = [&](std::int64_t sent) {
        if (sent != 100 && sent != 300) return;
        // The 10th was sent, the 500th not yet; 601.. are new.
        const std::string amount = std::to_string(sent) + ".5";
        for (const char* number : {"0000000010", "0000000500"}) {
            Exec(writer, "UPDATE \"InvPrintData\" SET \"开票总金额\" = " + amount + " WHERE \"发票号\" = '" +
                             std::string(number) + "'");
        }
        FillRegister(writer, "1100000000000009", static_cast<int>(501 + sent), 5);
    };
    std::string error;
    std::int64_t sent = 0;
    ASSERT_EQ(Push(dir, &error, &sent), 0) << error;
    EXPECT_EQ(CentralRows(central_), LocalRows(dir));
    EXPECT_EQ(CentralValue("SELECT \"开票总金额\" FROM karvex.\"InvPrintData\" WHERE \"发票号\" = '0000000010'"),
              "300.5");
    EXPECT_EQ(Waiting(writer), 0);
    EXPECT_GE(sent, 610);
}

// A value the central column refuses stops the sync at its row: the rows before it are committed, it and
// the rows after it wait, and once the row is corrected locally everything goes. Rows go as JSON, or copied
// (straight into the table, then through staging where the centre refuses that or already has the row); a
// text with a tab, a line end and backslashes arrives as it is either way.
TEST_F(CentralTest, RefusedRowStopsTheSyncAndIsNamed) {
    const struct {
        int copyFromRows;
        const char* machine;
    } cases[] = {{500, "1100000000000005"}, {1, "1100000000000006"}};
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<TableRows> local;
    for (const auto& c : cases) {
        dirs.push_back(std::make_unique<TempDir>("karvex-register"));
        const std::string dir = dirs.back()->path();
        {
            StoreConnection store;
            ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
            FillRegister(store, c.machine, 1, 50);
            Exec(store,
                 "UPDATE \"InvPrintData\" SET \"付款单位\" = 'a' || char(9) || 'b\\c' || char(10) || 'd\\N'"
                 " WHERE \"发票号\" = '0000000030'");
            Exec(store, "UPDATE \"InvPrintData\" SET \"开票类型\" = 300 WHERE \"发票号\" = '0000000020'");
            FillRegister(store, c.machine, 51, 10);
        }
        settings_.batchRows = 16;
        settings_.copyFromRows = c.copyFromRows;
        std::string error;
        ASSERT_EQ(Push(dir, &error), result::kSyncRowRejected) << c.copyFromRows;
        EXPECT_NE(error.find("InvPrintData"), std::string::npos) << error;
        EXPECT_NE(error.find("202612070000000020"), std::string::npos) << error;
        EXPECT_EQ(CentralValue(std::string("SELECT count(*) FROM karvex.\"InvPrintData\" WHERE machine_no = '") +
                               c.machine + "'"),
                  "49")
            << "every other row went; " << c.copyFromRows;
        {
            StoreConnection store;
            ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
            EXPECT_EQ(Waiting(store), 12) << "the refused row, the machine data and ten invoices after it";
            Exec(store, "UPDATE \"InvPrintData\" SET \"开票类型\" = 2 WHERE \"发票号\" = '0000000020'");
        }
        ASSERT_EQ(Push(dir, &error), 0) << error;
        local.push_back(LocalRows(dir));
    }
    EXPECT_EQ(CentralRows(central_), Union(local));
}

// A store written before capture existed sends its rows once it is opened by this build; clearing a table
// locally afterwards leaves the centre as it was.
TEST_F(CentralTest, OlderStoreJoinsInAndLocalClearingKeepsTheCentre) {
    TempDir dir("karvex-register");
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        Exec(store, std::string("DROP TABLE ") + kOutboxTable + "; DROP TABLE " + kSyncStateTable);
        for (const SyncedTable& t : SyncedTables()) {
            for (const char* event : {"INSERT", "UPDATE"})
                Exec(store, "DROP TRIGGER IF EXISTS \"karvex_outbox_" + std::string(t.name) + "_" + event + "\"");
        }
        FillRegister(store, "1100000000000006", 1, 30);
    }
    const TableRows before = LocalRows(dir);
    std::string error;
    ASSERT_EQ(Push(dir, &error), 0) << error;
    EXPECT_EQ(CentralRows(central_), before);
    {
        StoreAccess access{std::filesystem::path(dir.path())};
        ASSERT_EQ(access.Open(), 0);
        ASSERT_EQ(access.ClearStoreTables(2, StoreTableFlags::kInvPrintData), 0);
        ASSERT_EQ(access.CompactStore(), 0);
    }
    ASSERT_EQ(Push(dir, &error), 0) << error;
    EXPECT_EQ(CentralRows(central_), before);
    StoreConnection store;
    ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
    EXPECT_EQ(Waiting(store), 0) << "compaction kept the triggers, so nothing was captured twice";
}

// The service's background sync: while the server is down it fails and waits longer after each failure (up
// to the cap); once the server is back it sends everything. Intervals of a few milliseconds stand in for
// the service's seconds.
TEST_F(CentralTest, BackgroundSyncBacksOffWhileTheServerIsDownThenCatchesUp) {
    TempDir dir("karvex-register");
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, "1100000000000008", 1, 120);
    }
    ASSERT_TRUE(server_.Stop());
    using ms = std::chrono::milliseconds;
    sync::SyncWorker worker(StoreFile(dir), settings_, ms(2), ms(16));
    worker.Start();
    // Bounded waits for what the worker does; they guard against a hang, they time nothing.
    auto waitFor = [&](auto done) {
        for (int i = 0; i < 30000 && !done(worker.Snapshot()); ++i) std::this_thread::sleep_for(ms(2));
        return worker.Snapshot();
    };
    sync::WorkerStatus s = waitFor([](const sync::WorkerStatus& w) { return w.last.failures >= 4; });
    EXPECT_EQ(s.last.lastCode, result::kSyncConnectFailed) << s.last.lastError;
    EXPECT_LE(s.nextAttempt, ms(16));
    EXPECT_EQ(s.last.waiting, 121);
    ASSERT_TRUE(server_.Up());
    s = waitFor([](const sync::WorkerStatus& w) { return w.last.failures == 0 && w.last.waiting == 0; });
    EXPECT_EQ(s.last.waiting, 0) << s.last.lastError;
    EXPECT_TRUE(s.running);
    worker.Stop();
    EXPECT_FALSE(worker.Snapshot().running);
    PQfinish(central_);
    central_ = server_.Connect();
    EXPECT_EQ(CentralRows(central_), LocalRows(dir));
}

}  // namespace
}  // namespace karvex::testing
