// The sync beside a register that sells, against a centre that may stall, lie, or be shared by registers
// that must not touch each other's rows: a fake server answering nonsense, a stalled backend, row-level
// security, a transaction pooler, stale copies, tombstones and a centre one version ahead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "pg_bouncer.h"
#include "pg_server.h"
#include "store/store_codes.h"
#include "store/store_lock.h"
#include "sync/fleet_sync.h"
#include "sync/sync_worker.h"
#include "sync_support.h"

extern char** environ;

namespace karvex::testing {
namespace {

using ms = std::chrono::milliseconds;
using sync::SyncSettings;

// Bounded waits for what another thread or process does; they guard against a hang and time nothing.
template <typename Done>
bool WaitUntil(Done done) {
    for (int i = 0; i < 15000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(ms(2));
    }
    return done();
}

TEST(SyncBackoff, JitterSpreadsARetryOverTheUpperHalfOfItsDelay) {
    const struct {
        int failures;
        double jitter;
        long delay;
    } cases[] = {{0, 0.0, 5000}, {1, 0.0, 5000}, {1, 0.5, 7500}, {1, 1.0, 10000}, {9, 0.0, 150000}, {1, 7.0, 10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(sync::NextAttemptDelay(c.failures, ms(5000), ms(300000), c.jitter), ms(c.delay))
            << c.failures << " " << c.jitter;
    }
}

TEST(SyncAddress, RemoteHostsAreEncryptedAndEveryConnectionHasTimeLimits) {
    const struct {
        const char* address;
        const char* sslmode;  // what libpq is given; "" none (libpq's own choice)
    } cases[] = {
        {"postgresql://hq@db.example/central", "verify-full"},
        {"postgresql://hq@db.example/central?sslmode=require", "require"},
        {"postgresql://hq@127.0.0.1:5432/central", ""},
        {"host=/run/postgresql dbname=central", ""},
        {"host=127.0.0.1,db.example dbname=central", "verify-full"},
    };
    for (const auto& c : cases) {
        SyncSettings s;
        s.address = c.address;
        std::vector<std::pair<std::string, std::string>> params;
        std::string shown, why;
        ASSERT_EQ(sync::ParseCentralAddress(s, params, shown, why), 0) << c.address << why;
        std::map<std::string, std::string> given(params.begin(), params.end());
        EXPECT_EQ(given["sslmode"], c.sslmode) << c.address;
        EXPECT_EQ(given["keepalives"], "1") << c.address;
        EXPECT_FALSE(given["connect_timeout"].empty()) << c.address;
    }
    // A mistyped escape in a password: refused, and the password is not repeated.
    SyncSettings s;
    s.address = "postgresql://hq:se%zzcret7@db.example/central";
    std::vector<std::pair<std::string, std::string>> params;
    std::string shown, why;
    EXPECT_EQ(sync::ParseCentralAddress(s, params, shown, why), result::kSyncBadAddress);
    EXPECT_EQ(why.find("cret7"), std::string::npos) << why;
}

// ---- a fake server that answers nonsense

class FakeCentral {
public:
    explicit FakeCentral(const std::string& mode) {
        portFile_ = dir_.path() + "/port";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("python3", "python3", KARVEX_FAKE_PG, portFile_.c_str(), mode.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        WaitUntil([&] { return std::filesystem::exists(portFile_); });
        std::ifstream(portFile_) >> port_;
    }
    ~FakeCentral() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string Url() const { return "postgresql://karvex@127.0.0.1:" + std::to_string(port_) + "/central"; }
    bool Queried() const { return std::filesystem::exists(portFile_ + ".queries"); }
    bool Connected() const { return std::filesystem::exists(portFile_ + ".connections"); }

private:
    TempDir dir_{"karvex-fake-pg"};
    std::string portFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

void FilledStore(const std::string& dir, const std::string& machine, int rows) {
    StoreConnection store;
    ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
    FillRegister(store, machine, 1, rows);
}

std::int64_t WaitingIn(const std::string& dir) {
    StoreConnection store;
    EXPECT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
    return Waiting(store);
}

TEST(FakeCentral, WrongAnswersEndTheAttemptWithACodeAndLoseNothing) {
    const struct {
        const char* mode;
        long statementMs;  // short only where the server never answers
        std::int32_t code;
    } cases[] = {
        {"norows", 60000, result::kSyncBadAnswer},     {"null", 60000, result::kSyncBadAnswer},
        {"text", 60000, result::kSyncBadAnswer},       {"garbage", 60000, result::kSyncConnectionLost},
        {"close", 60000, result::kSyncConnectionLost}, {"error", 60000, result::kSyncServerRefused},
        {"stall", 200, result::kSyncTimedOut},         {"stall-startup", 200, result::kSyncTimedOut},
    };
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000021", 5);
    for (const auto& c : cases) {
        FakeCentral fake(c.mode);
        SyncSettings s;
        s.address = fake.Url();
        s.statementTimeout = ms(c.statementMs);
        s.answerGrace = ms(100);
        s.connectTimeout = c.statementMs < 1000 ? ms(c.statementMs) : ms(60000);
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        sync::FleetSync fleet(store);
        EXPECT_EQ(fleet.Push(s), c.code) << c.mode << ": " << fleet.LastErrorText();
        EXPECT_FALSE(fleet.LastErrorText().empty()) << c.mode;
        EXPECT_LE(fleet.LastErrorText().size(), 1000u) << c.mode;
        EXPECT_EQ(Waiting(store), 6) << c.mode;
    }
}

// The central host's name is looked up beside the connection: a resolver that hangs ends the attempt at the
// connection's limit or at a stop, and the addresses it finds are the ones connected to.
TEST(FakeCentral, AHostLookupThatHangsEndsTheAttemptInTime) {
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000025", 1);
    FakeCentral fake("norows");
    // Shared with resolver threads that outlive the test; they end when it is set.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const auto hangs = [release](const std::string&) {
        WaitUntil([&] { return release->load(); });
        return std::vector<std::string>{};
    };
    const auto loopback = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    const struct {
        std::function<std::vector<std::string>(const std::string&)> resolve;
        bool stop;
        std::int32_t code;
    } cases[] = {{hangs, false, result::kSyncTimedOut},
                 {hangs, true, result::kSyncStopped},
                 {loopback, false, result::kSyncBadAnswer}};
    for (const auto& c : cases) {
        const std::atomic<bool> stop{c.stop};
        SyncSettings s;
        s.address = fake.Url();
        s.address.replace(s.address.find("127.0.0.1"), 9, "central.example");
        s.address += "?sslmode=disable";
        s.resolve = c.resolve;
        s.stop = &stop;
        s.connectTimeout = ms(200);
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        sync::FleetSync fleet(store);
        EXPECT_EQ(fleet.Push(s), c.code) << fleet.LastErrorText();
        EXPECT_EQ(Waiting(store), 2);
    }
    release->store(true);
}

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Tool(const std::string& dir, const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        std::vector<std::string> all = {KARVEX_TOOL_PATH, "--data-dir", dir};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

int Finish(Child& c, std::string& printed) {
    char buf[512];
    ssize_t n;
    while ((n = ::read(c.out, buf, sizeof buf)) > 0) printed.append(buf, static_cast<std::size_t>(n));
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return status;
}

// A cron's sync hangs on a stalled centre: the register still sells (the writer's lock is free and the
// store takes a sale), a second sync says one is under way and leaves, and the status shows it.
TEST(FakeCentral, ASaleGoesOnBesideAStalledSyncAndASecondSyncIsRefused) {
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000022", 5);
    FakeCentral fake("stall");
    Child first = Tool(dir.path(), {"sync", "--to", fake.Url(), "--statement-timeout", "3600"});
    ASSERT_TRUE(WaitUntil([&] { return fake.Queried(); }));
    {
        StoreLock lock;
        std::string why;
        EXPECT_EQ(lock.AcquireWriter(StoreFile(dir.path()), why), 0) << why;
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir.path()), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, "1100000000000022", 6, 1);
    }
    Child second = Tool(dir.path(), {"sync", "--to", fake.Url()});
    std::string printed;
    EXPECT_EQ(WEXITSTATUS(Finish(second, printed)), 1);
    EXPECT_NE(printed.find("210"), std::string::npos) << printed;
    Child status = Tool(dir.path(), {"sync", "--status"});
    printed.clear();
    Finish(status, printed);
    EXPECT_NE(printed.find("\"under_way\": true"), std::string::npos) << printed;
    ::kill(first.pid, SIGKILL);
    printed.clear();
    Finish(first, printed);
    EXPECT_EQ(WaitingIn(dir.path()), 7) << "the sale's row waits with the others";
}

// karvexd whose sync waits on a centre that stalls (after the login, or never answering it) stops on SIGTERM
// all the same, long before the attempt's own limits (30 s for an answer, 10 s for the login) would end it:
// the attempt is recorded as stopped, not timed out, and its rows wait. How long the stop took is recorded
// (stop_ms), not asserted; sync_bench measures it.
TEST(Karvexd, StopsOnSigtermWhileItsSyncIsStalled) {
    for (const char* mode : {"stall", "stall-startup"}) {
        TempDir dir("karvex-register");
        FilledStore(dir.path(), "1100000000000024", 5);
        FakeCentral fake(mode);
        const pid_t pid = StartQuietKarvexd(KARVEXD_PATH, dir.path(), fake.Url());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntil([&] { return fake.Connected(); })) << mode;
        const auto start = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        int status = 0;
        // A guard against a hang, not a time limit: it is longer than the attempt's own limits.
        bool exited = false;
        for (int i = 0; i < 4 && !exited; ++i)
            exited = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        RecordProperty(
            std::string(mode) + "_stop_ms",
            static_cast<int>(std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start).count()));
        EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << " status " << status;
        Child report = Tool(dir.path(), {"sync", "--status"});
        std::string printed;
        Finish(report, printed);
        EXPECT_NE(printed.find("\"last_code\": " + std::to_string(result::kSyncStopped) + ","), std::string::npos)
            << mode << ": " << printed;
        EXPECT_NE(printed.find("\"waiting\": 6,"), std::string::npos) << mode << ": " << printed;
    }
}

// ---- a real centre

class Centre : public ::testing::Test {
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
    void TearDown() override {
        for (int pid : stopped_) ::kill(pid, SIGCONT);
        PQfinish(central_);
    }

    std::int32_t Push(const std::string& dir, const SyncSettings& s, std::string* error = nullptr) {
        StoreConnection store;
        EXPECT_EQ(store.Open(StoreFile(dir), BuiltInStoreKey()), 0) << store.LastErrorText();
        sync::FleetSync fleet(store);
        const std::int32_t rc = fleet.Push(s);
        if (error) *error = fleet.LastErrorText();
        return rc;
    }

    std::string Value(const std::string& sql, PGconn* c = nullptr) {
        PGresult* r = PQexec(c ? c : central_, sql.c_str());
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                            ? PQgetvalue(r, 0, 0)
                            : "error: " + std::string(PQresultErrorMessage(r));
        PQclear(r);
        return v;
    }

    // Stops the backend serving the sync's connection, as a hung server would be.
    void StopSyncBackend() {
        const std::string pid = Value(
            "SELECT pid FROM pg_stat_activity WHERE application_name = 'karvex-sync' ORDER BY backend_start DESC"
            " LIMIT 1");
        ASSERT_GT(std::atoi(pid.c_str()), 0) << pid;
        stopped_.push_back(std::atoi(pid.c_str()));
        ASSERT_EQ(::kill(stopped_.back(), SIGSTOP), 0);
    }

    // A login of the register's own, with its password in the password file.
    SyncSettings RegisterLogin(const std::string& login, const std::string& machine, int port = 0) {
        std::string message;
        EXPECT_EQ(sync::AddRegister(settings_, login, machine, message), 0) << message;
        PQclear(PQexec(central_, ("ALTER ROLE " + login + " PASSWORD 'pw-" + login + "'").c_str()));
        server_.AddPassword(login, "pw-" + login, port);
        SyncSettings s = settings_;
        s.address = "postgresql://" + login + "@127.0.0.1:" + std::to_string(port ? port : server_.Port()) + "/" +
                    PgServer::kDatabase;
        return s;
    }

    PgServer server_;
    SyncSettings settings_;
    PGconn* central_ = nullptr;
    std::vector<int> stopped_;
};

// The backend hangs mid-sync: the attempt ends with its code once the time limit is past, and a worker
// whose limits are far off is stopped at once all the same. The batch in flight stays in the outbox.
TEST_F(Centre, StalledBackendEndsTheAttemptInTimeAndAWorkerStopsAtOnce) {
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000023", 100);
    settings_.batchRows = 20;
    settings_.afterBatch = [&](std::int64_t sent) {
        if (sent != 20) return;
        StopSyncBackend();
        settings_.statementTimeout = ms(100);
        settings_.answerGrace = ms(100);
    };
    std::string error;
    EXPECT_EQ(Push(dir.path(), settings_, &error), result::kSyncTimedOut) << error;
    EXPECT_EQ(WaitingIn(dir.path()), 81);

    SyncSettings slow = settings_;
    slow.statementTimeout = std::chrono::hours(1);
    std::atomic<bool> stalled{false};
    slow.afterBatch = [&](std::int64_t) {
        if (stalled.exchange(true)) return;
        StopSyncBackend();
    };
    sync::SyncWorker worker(StoreFile(dir.path()), slow, ms(1));
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return stalled.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return worker.Snapshot().underWay; }));
    worker.Stop();
    EXPECT_EQ(worker.Snapshot().last.lastCode, result::kSyncStopped) << worker.Snapshot().last.lastError;
    EXPECT_EQ(WaitingIn(dir.path()), 61);
}

// Each register's login reaches its own rows only: it cannot send rows under another machine number,
// nor read, change or delete the other register's rows.
TEST_F(Centre, ARegistersLoginWritesAndReadsOnlyItsOwnRows) {
    TempDir a("karvex-register"), b("karvex-register");
    FilledStore(a.path(), "1100000000000031", 3);
    FilledStore(b.path(), "1100000000000032", 4);
    const SyncSettings loginA = RegisterLogin("reg_a", "1100000000000031");
    const SyncSettings loginB = RegisterLogin("reg_b", "1100000000000032");
    std::string error;
    EXPECT_EQ(Push(b.path(), loginA, &error), result::kSyncServerRefused) << error;
    EXPECT_EQ(WaitingIn(b.path()), 5);
    ASSERT_EQ(Push(a.path(), loginA, &error), 0) << error;
    ASSERT_EQ(Push(b.path(), loginB, &error), 0) << error;
    PQfinish(central_);
    central_ = PQconnectdb(("host=127.0.0.1 port=" + std::to_string(server_.Port()) +
                            " dbname=central user=reg_a passfile=" + server_.PassFile())
                               .c_str());
    ASSERT_EQ(PQstatus(central_), CONNECTION_OK) << PQerrorMessage(central_);
    const struct {
        const char* sql;
        const char* answer;  // first value, or the start of "error: ..."
    } attempts[] = {
        {"SELECT count(DISTINCT machine_no) || '/' || count(*) FROM karvex.\"InvPrintData\"", "1/3"},
        {"SELECT count(*) FROM karvex.registers", "1"},
        {"WITH u AS (UPDATE karvex.\"InvPrintData\" SET \"付款单位\" = 'x' WHERE machine_no = '1100000000000032'"
         " RETURNING 1) SELECT count(*) FROM u",
         "0"},
        {"WITH d AS (DELETE FROM karvex.\"MachineData\" WHERE machine_no = '1100000000000032' RETURNING 1)"
         " SELECT count(*) FROM d",
         "0"},
        {"INSERT INTO karvex.\"DayTrade\" (machine_no, \"日期\") VALUES ('1100000000000032', '20261207') RETURNING 1",
         "error: "},
        {"SELECT count(*) FROM karvex.day_trade_total", "error: "},
        {"SELECT count(*) FROM karvex.register_logins", "error: "},
    };
    for (const auto& t : attempts) EXPECT_EQ(Value(t.sql).rfind(t.answer, 0), 0u) << t.sql << " -> " << Value(t.sql);
}

// Many registers are served through a transaction pooler: the sync, its first sync through COPY and
// its heartbeat use nothing a pooled server connection would carry over to another client.
TEST_F(Centre, RegistersSyncThroughATransactionPooler) {
    PgBouncer bouncer;
    std::string message;
    ASSERT_EQ(sync::AddRegister(settings_, "reg_c", "1100000000000041", message), 0) << message;
    ASSERT_EQ(sync::AddRegister(settings_, "reg_d", "1100000000000042", message), 0) << message;
    for (const char* login : {"reg_c", "reg_d"})
        PQclear(PQexec(central_, ("ALTER ROLE " + std::string(login) + " PASSWORD 'pw-" + login + "'").c_str()));
    ASSERT_TRUE(bouncer.Start(server_, {{"reg_c", "pw-reg_c"}, {"reg_d", "pw-reg_d"}}));
    TempDir c("karvex-register"), d("karvex-register");
    FilledStore(c.path(), "1100000000000041", 300);
    FilledStore(d.path(), "1100000000000042", 30);
    for (const char* login : {"reg_c", "reg_d"}) server_.AddPassword(login, std::string("pw-") + login, bouncer.Port());
    for (auto [dir, login] : {std::pair{c.path(), "reg_c"}, std::pair{d.path(), "reg_d"}}) {
        SyncSettings s = settings_;
        s.address = bouncer.Url(login);
        s.copyFromRows = 50;
        s.batchRows = 120;
        std::string error;
        ASSERT_EQ(Push(dir, s, &error), 0) << error << "\n" << bouncer.Log();
        ASSERT_EQ(Push(dir, s, &error), 0) << "a heartbeat: " << error;
    }
    EXPECT_EQ(CentralRows(central_), Union({LocalRows(c.path()), LocalRows(d.path())}));
}

// A slower sync that read an older copy of a row (a second sync of the same store, a copy of the store
// put back) never writes it over the newer one; a roll deleted locally leaves the head office's view of
// the rolls; the card's password never reaches the centre, and one already there is blanked.
TEST_F(Centre, NewerRowsWinDeletesArriveAndTheCardPasswordStaysHome) {
    TempDir dir("karvex-register"), older("karvex-register");
    const std::string machine = "1100000000000051";
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir.path()), BuiltInStoreKey()), 0) << store.LastErrorText();
        FillRegister(store, machine, 1, 3);
        Exec(store,
             "INSERT INTO \"InvoiceNumber\" (\"发票代码单卷发票起始号\", \"发票代码\", \"单卷发票起始号\","
             " \"单卷发票终止号\", \"发票使用状态\") VALUES ('1234000000001', '1234', '00000001', '00000050', 1),"
             " ('1234000000051', '1234', '00000051', '00000100', 1);"
             " INSERT INTO \"UserInformation\" (\"税控卡编号\", \"税控卡使用口令\") VALUES ('C1', '88888888')");
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        std::filesystem::copy(entry.path(), older.path() + "/" + entry.path().filename().string());
    {
        StoreConnection store;
        ASSERT_EQ(store.Open(StoreFile(dir.path()), BuiltInStoreKey()), 0) << store.LastErrorText();
        Exec(store,
             "UPDATE \"InvPrintData\" SET \"付款单位\" = '更正后' WHERE \"发票号\" = '0000000002';"
             " DELETE FROM \"InvoiceNumber\" WHERE \"发票代码单卷发票起始号\" = '1234000000001'");
    }
    std::string error;
    ASSERT_EQ(Push(dir.path(), settings_, &error), 0) << error;
    EXPECT_EQ(Value("SELECT unused_rolls FROM karvex.rolls_left WHERE machine_no = '" + machine + "'"), "1");
    ASSERT_EQ(Push(older.path(), settings_, &error), 0) << error;
    EXPECT_EQ(Value("SELECT \"付款单位\" FROM karvex.\"InvPrintData\" WHERE \"发票号\" = '0000000002'"), "更正后");
    EXPECT_EQ(Value("SELECT unused_rolls FROM karvex.rolls_left WHERE machine_no = '" + machine + "'"), "1")
        << "the stale copy of the deleted roll stays out";
    EXPECT_EQ(Value("SELECT count(*) FROM karvex.\"UserInformation\" WHERE \"税控卡使用口令\" IS NOT NULL"), "0");
    PQclear(PQexec(central_, "UPDATE karvex.\"UserInformation\" SET \"税控卡使用口令\" = '88888888'"));
    ASSERT_EQ(Push(dir.path(), settings_, &error), 0) << error;
    EXPECT_EQ(Value("SELECT count(*) FROM karvex.\"UserInformation\" WHERE \"税控卡使用口令\" IS NOT NULL"), "0");
    EXPECT_EQ(CentralRows(central_)["InvPrintData"], LocalRows(dir.path())["InvPrintData"]);
}

// The head office upgrades first: a centre one version ahead takes this register's rows, two ahead does not.
TEST_F(Centre, ARegisterSyncsToACentreOneVersionAhead) {
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000061", 2);
    const struct {
        int ahead;
        std::int32_t code;
    } cases[] = {{1, 0}, {2, result::kSyncSchemaMismatch}};
    for (const auto& c : cases) {
        PQclear(PQexec(central_, ("DELETE FROM karvex.schema_version WHERE version > " +
                                  std::to_string(sync::kCentralSchemaVersion) +
                                  "; INSERT INTO karvex.schema_version (version) VALUES (" +
                                  std::to_string(sync::kCentralSchemaVersion + c.ahead) + ")")
                                     .c_str()));
        {
            StoreConnection store;
            ASSERT_EQ(store.Open(StoreFile(dir.path()), BuiltInStoreKey()), 0) << store.LastErrorText();
            FillRegister(store, "1100000000000061", 10 + c.ahead, 1);
        }
        std::string error;
        EXPECT_EQ(Push(dir.path(), settings_, &error), c.code) << c.ahead << " " << error;
    }
    EXPECT_EQ(WaitingIn(dir.path()), 2) << "the rows the second centre could not take";
}

// An idle register does not connect, except for its heartbeat, which moves last_seen and not last_sync.
TEST_F(Centre, AnIdleWorkerOnlySendsItsHeartbeat) {
    TempDir dir("karvex-register");
    FilledStore(dir.path(), "1100000000000071", 2);
    sync::WorkerTiming timing{ms(1), ms(16), std::chrono::hours(1)};
    sync::SyncWorker worker(StoreFile(dir.path()), settings_, timing);
    worker.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return worker.Snapshot().last.waiting == 0 && !worker.Snapshot().lastContact.empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return worker.Snapshot().rounds >= 50; }));
    EXPECT_EQ(worker.Snapshot().attempts, 1) << "no connection for an empty outbox before the heartbeat";
    worker.Stop();
    PQclear(PQexec(central_,
                   "UPDATE karvex.registers SET last_sync = now() - interval '1 day',"
                   " last_seen = now() - interval '1 day'"));
    sync::SyncWorker beating(StoreFile(dir.path()), settings_, sync::WorkerTiming{ms(1), ms(16), ms(0)});
    beating.Start();
    ASSERT_TRUE(WaitUntil([&] { return beating.Snapshot().attempts >= 1 && !beating.Snapshot().lastContact.empty(); }));
    beating.Stop();
    EXPECT_EQ(
        Value("SELECT (last_seen > now() - interval '1 hour')::text || (last_sync > now() - interval '1 hour')::text"
              " FROM karvex.registers"),
        "truefalse");
}

}  // namespace
}  // namespace karvex::testing
