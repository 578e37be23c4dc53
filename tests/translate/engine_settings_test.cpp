// The engine menu and the two key dialogs on the real window, with scripted
// dialogs, an in-memory credential store and the loopback services: the
// engine states and their check marks, key tests that answer late, refused
// keys, and keys kept when no credential store answers.
#include "app/rozodid.h"
#include "fake_services.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "translate/claude.h"
#include "translate/engine_settings_rules.h"
#include "translate/key_tests.h"

#include <QAction>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace rozodid::test {
namespace {

// The single line each key test sends; the expected success texts are built from it as well.
const std::string SENTENCE = KEY_TEST_SENTENCE;

// Holds a handler of the loopback server until released (or the test ends).
class Gate {
public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a handler that arrives after open(): it
        // passes straight through. Nothing closes the gate again, so one open() serves the rest of
        // the test.
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The API's refusals, echoing the key as some proxies and services do.
void gemini_refuses(const httplib::Request& req, httplib::Response& res) {
    // The failure box is expected to begin with this status, as "HTTP 400: ", with the service's
    // message after it.
    res.status = 400;
    res.set_content(R"({"error":{"code":400,"message":"API key not valid: )" + req.get_header_value("x-goog-api-key") +
                        R"(","status":"INVALID_ARGUMENT"}})",
                    "application/json");
}
void claude_refuses(const httplib::Request& req, httplib::Response& res) {
    // A 401 refuses the key itself, so besides the failure box the key ends up marked dead.
    res.status = 401;
    res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )" +
                        req.get_header_value("x-api-key") + R"("}})",
                    "application/json");
}

// Both check marks in one value, so a single comparison shows the state of the pair; the printer
// below makes a failed one readable.
struct Marks {
    bool gemini, claude;
    bool operator==(const Marks&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Marks& m) {
    return os << "{gemini " << m.gemini << ", claude " << m.claude << "}";
}

// Runs a real window over a temporary home, a memory store and scripted dialogs. Members are
// destroyed in reverse order, so the window goes before the services and the services before the
// gate. A test calls open() first; until then the window and the two raw pointers are null.
class EngineSettings : public ::testing::Test {
protected:
    // The log's own home first: it points HOME elsewhere once per process.
    bool log_open_ = (open_test_log(), true);
    TempHome home;
    Gate gate;  // outlives the server, whose handlers may wait on it
    FakeServices fake;
    ScriptedDialogs* dialogs = nullptr;        // owned by the window
    MemoryCredentialStore* store = nullptr;    // owned by the window
    std::unique_ptr<Rozodid> w;

    void SetUp() override { set_claude_dead_key(""); }
    void TearDown() override {
        // Released first: a handler still held would keep its key test from ending, and the wait
        // below would run into its time limit.
        gate.open();
        // The table tests call TearDown by hand after each row and the framework calls it once
        // more at the end, when there is no window left to close.
        if (w) {
            EXPECT_TRUE(wait_tests_done());
            w->player.stop();
            w.reset();
        }
        // No event loop runs here, so objects waiting for deleteLater are deleted by hand, before
        // the next window is built.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_claude_dead_key("");
    }

    QString file() const { return home.path() + "/.rozodid/config.json"; }

    // A window over these settings: keys in the store (or in config.json with
    // `keys_in_file`), the rest in config.json.
    void open(Json settings, bool store_reachable = true, bool keys_in_file = false) {
        if (settings.is_null()) settings = Json::object();  // what {} gives in a table
        auto credentials = std::make_unique<MemoryCredentialStore>();
        for (const char* name : {keys::GEMINI_API_KEY, keys::CLAUDE_API_KEY}) {
            // A key that is absent or meant for the file is left alone. The others move to the
            // store and leave the settings, which are a copy, so the caller's table row keeps its
            // keys.
            if (!settings.contains(name) || keys_in_file) continue;
            credentials->write(name, settings[name].get<std::string>());
            settings.erase(name);
        }
        // Set once the keys are in, so it is the window that meets an unreachable store and not
        // this setup.
        credentials->reachable = store_reachable;
        // The raw pointer is taken before the move below empties the unique_ptr. The same goes for
        // the dialogs.
        store = credentials.get();
        // The file has to exist before the window is built, because the constructor is handed only
        // the dialogs and the store, not the settings.
        ASSERT_TRUE(write_all(file(), QByteArray::fromStdString(config_to_text(settings))));
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        w = std::make_unique<Rozodid>(std::move(d), std::move(credentials));
    }

    Engine engine() const { return w->_translate_engine().engine; }
    Marks marks() const { return {w->engines.gemini_action->isChecked(), w->engines.claude_action->isChecked()}; }
    QString status() const { return w->statusBar()->currentMessage(); }
    Json on_disk() const { return Json::parse(read_all(file()).toStdString()); }
    // The key tests have answered and ended.
    bool wait_tests_done() {
        // qWaitFor keeps handling events, which lets answers from the worker threads reach the
        // window. It returns false if a worker is still held after a minute.
        return QTest::qWaitFor([&] { return w->workers.retired.isEmpty(); }, 60000);
    }
    // The settings file says what the window holds, and no key is in it.
    void expect_saved() {
        const Json saved = on_disk();
        EXPECT_FALSE(saved.contains(keys::GEMINI_API_KEY)) << saved.dump();
        EXPECT_FALSE(saved.contains(keys::CLAUDE_API_KEY)) << saved.dump();
        // A flag missing from the file counts as off.
        for (const char* flag : {keys::USE_GEMINI, keys::USE_CLAUDE})
            EXPECT_EQ(saved.value(flag, false), w->config.flag(flag)) << flag;
        for (const char* name : {keys::GEMINI_API_KEY, keys::CLAUDE_API_KEY}) {
            const std::string key = w->config.text(name);
            // A key the store does not have must match an empty text in the window, so a removed
            // key is checked in both places.
            EXPECT_EQ(store->read(name).value_or(""), key) << name;
        }
    }
};

// ---- the check boxes with their keys present

TEST_F(EngineSettings, EngineEntriesMoveBetweenTheStates) {
    // Holds both keys with Claude in use, so Gemini can be checked in the menu without a dialog
    // asking for its key.
    const Json claude_on = {{"use_claude", true}, {"claude_api_key", "sk-c"}, {"gemini_api_key", "g-k"}};
    struct Row {
        const char* name;
        Json start;
        Marks start_marks;
        bool gemini_entry;  // which entry is clicked
        bool checked;
        Engine after;
        Marks after_marks;
        const char* status;
    } rows[] = {
        {"free, Gemini checked", {{"gemini_api_key", "g-k"}}, {false, false}, true, true, Engine::gemini, {true, false},
         "Gemini 번역 사용"},
        {"Claude, Gemini checked", claude_on, {false, true}, true, true, Engine::gemini, {true, false}, "Gemini 번역 사용"},
        {"Gemini, Gemini unchecked", {{"use_gemini", true}, {"gemini_api_key", "g-k"}}, {true, false}, true, false,
         Engine::free_engines, {false, false}, "Gemini 번역 끔"},
        {"Gemini, Claude checked", {{"use_gemini", true}, {"gemini_api_key", "g-k"}, {"claude_api_key", "sk-c"}},
         {true, false}, false, true, Engine::claude, {false, true}, "Claude 번역 사용"},
        {"Claude, Claude unchecked", claude_on, {false, true}, false, false, Engine::free_engines, {false, false},
         "Claude 번역 끔"},
        // An older file with both in use: Claude wins, and Gemini takes over when Claude goes.
        {"both marked in use, Claude unchecked",
         {{"use_claude", true}, {"use_gemini", true}, {"claude_api_key", "sk-c"}, {"gemini_api_key", "g-k"}},
         {false, true}, false, false, Engine::gemini, {true, false}, "Claude 번역 끔"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new window, built from its own settings file and store.
        open(row.start);
        EXPECT_EQ(marks(), row.start_marks);
        (row.gemini_entry ? w->engines.gemini_action : w->engines.claude_action)->setChecked(row.checked);
        // The entry's toggle does its work before setChecked returns, so nothing has to be waited
        // for. Each row changes the entry's state, as QAction reports no toggle otherwise.
        EXPECT_EQ(engine(), row.after);
        EXPECT_EQ(marks(), row.after_marks);
        EXPECT_EQ(status(), row.status);
        expect_saved();
        EXPECT_TRUE(dialogs->calls.empty());
        EXPECT_TRUE(fake.requests().empty());  // a stored key is not tested again
        // Closes this row's window now, because the next open() replaces the window and both raw
        // pointers.
        TearDown();
    }
}

// ---- the key dialogs and their tests

TEST_F(EngineSettings, KeyDialogsMoveBetweenTheStates) {
    const Json claude_on = {{"use_claude", true}, {"claude_api_key", "sk-c"}};
    const Json gemini_on = {{"use_gemini", true}, {"gemini_api_key", "g-k"}};
    enum Entry { check_gemini, gemini_key, check_claude, claude_key };
    // A row is checked twice: right after the dialog, while the key test may still be running, and
    // again once the test has answered.
    struct Row {
        const char* name;
        Json start;
        Entry entry;
        // Cancelling and emptying differ: no value keeps the old key, while an empty or blank text
        // removes it.
        std::optional<QString> typed;  // nothing: the dialog is cancelled
        // Has no effect in the rows that cancel or empty the key, since they send no request.
        bool service_ok;
        const char* testing_status;    // right after the dialog (nullptr: no test)
        // The two engines differ here. From the free engines, a typed Gemini key is used at once
        // and stays in use even if refused. A Claude key has to pass its test first: replacing the
        // key while Claude is in use drops to the free engines, or to Gemini if that is marked in
        // use. With Claude running, a new Gemini key takes over only after it has worked.
        Engine while_testing;
        Engine after;
        Marks after_marks;
        const char* status;
        const char* message;           // title of the box at the end, or nullptr
    } rows[] = {
        {"free, Gemini checked without a key", {}, check_gemini, " g-new ", true, "Gemini 연결 테스트 중...",
         Engine::gemini, Engine::gemini, {true, false}, "Gemini 연결 성공", "Gemini 연결 성공"},
        {"free, Gemini checked, dialog cancelled", {}, check_gemini, std::nullopt, true, nullptr, Engine::free_engines,
         Engine::free_engines, {false, false}, "", nullptr},
        {"free, Gemini key refused", {}, gemini_key, "g-bad", false, "Gemini 연결 테스트 중...", Engine::gemini,
         Engine::gemini, {true, false}, "Gemini 연결 실패", "Gemini 연결 실패"},
        {"Claude, Gemini key works", claude_on, gemini_key, "g-new", true, "Gemini 연결 테스트 중...", Engine::claude,
         Engine::gemini, {true, false}, "Gemini 연결 성공", "Gemini 연결 성공"},
        {"Claude, Gemini key refused", claude_on, gemini_key, "g-bad", false, "Gemini 연결 테스트 중...", Engine::claude,
         Engine::claude, {false, true}, "Gemini 연결 실패", "Gemini 연결 실패"},
        {"Gemini, Gemini key emptied", gemini_on, gemini_key, "  ", true, nullptr, Engine::free_engines,
         Engine::free_engines, {false, false}, "Gemini 키 제거됨", nullptr},
        {"Claude, Gemini key emptied", {{"use_claude", true}, {"claude_api_key", "sk-c"}, {"gemini_api_key", "g-k"}},
         gemini_key, "", true, nullptr, Engine::claude, Engine::claude, {false, true}, "Gemini 키 제거됨", nullptr},
        {"free, Claude checked without a key", {}, check_claude, "\tsk-new ", true, "Claude 연결 테스트 중...",
         Engine::free_engines, Engine::claude, {false, true}, "Claude 연결 성공", "Claude 연결 성공"},
        {"Gemini, Claude checked, key refused", gemini_on, check_claude, "sk-bad", false, "Claude 연결 테스트 중...",
         Engine::gemini, Engine::gemini, {true, false}, "Claude 연결 실패", "Claude 연결 실패"},
        {"Claude with Gemini in use, Claude key entered",
         {{"use_claude", true}, {"use_gemini", true}, {"claude_api_key", "sk-c"}, {"gemini_api_key", "g-k"}},
         claude_key, "sk-new", true, "Claude 연결 테스트 중...", Engine::gemini, Engine::claude, {false, true},
         "Claude 연결 성공", "Claude 연결 성공"},
        {"Claude, Claude key refused", claude_on, claude_key, "sk-bad", false, "Claude 연결 테스트 중...",
         Engine::free_engines, Engine::free_engines, {false, false}, "Claude 연결 실패", "Claude 연결 실패"},
        {"Claude, Claude key emptied", claude_on, claude_key, "", true, nullptr, Engine::free_engines,
         Engine::free_engines, {false, false}, "Claude 키 제거됨", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The services are shared by the rows, so old requests are dropped; otherwise the count of
        // one further down would include earlier rows.
        fake.clear_requests();
        // A handler stays until it is replaced, so both are set for each row, whichever service
        // the row uses.
        fake.set_gemini(row.service_ok ? Handler(&FakeServices::gemini_ok) : Handler(&gemini_refuses));
        fake.set_claude(row.service_ok ? Handler(&FakeServices::claude_ok) : Handler(&claude_refuses));
        open(row.start);
        // Queued before the entry is used, because the dialog is answered inside the call that
        // opens it.
        dialogs->texts.push_back(row.typed);
        const bool gemini_dialog = row.entry == check_gemini || row.entry == gemini_key;
        // Read before the entry runs: a cancelled dialog must leave exactly this key in place.
        const std::string old_key = w->config.text(gemini_dialog ? keys::GEMINI_API_KEY : keys::CLAUDE_API_KEY);
        switch (row.entry) {
        // Checking an engine that has no key opens the same dialog as the key entry. If it is
        // cancelled, the check mark is gone again.
        case check_gemini: w->engines.gemini_action->setChecked(true); break;
        case gemini_key: w->set_gemini_key(); break;
        case check_claude: w->engines.claude_action->setChecked(true); break;
        case claude_key: w->set_claude_key(); break;
        }

        // Just the key dialog so far. The box with the result arrives through the event loop,
        // which has not run since the entry was used.
        ASSERT_EQ(dialogs->calls.size(), 1u);
        const auto& ask = dialogs->calls[0];
        EXPECT_EQ(ask.title, gemini_dialog ? "Gemini API 키" : "Claude API 키");
        EXPECT_EQ(ask.text.toStdString(), gemini_dialog ? gemini_key_prompt() : claude_key_prompt());
        // The key is kept trimmed: "\tsk-new " becomes "sk-new", and two spaces become an empty
        // key, which means removal.
        const std::string key = row.typed ? row.typed->trimmed().toStdString() : old_key;
        EXPECT_EQ(w->config.text(gemini_dialog ? keys::GEMINI_API_KEY : keys::CLAUDE_API_KEY), key);
        // Without a test the status shown now is already the final one, and it is checked further
        // down.
        if (row.testing_status) {
            EXPECT_EQ(status(), row.testing_status);
        }
        EXPECT_EQ(engine(), row.while_testing);

        ASSERT_TRUE(wait_tests_done());
        EXPECT_EQ(engine(), row.after);
        EXPECT_EQ(marks(), row.after_marks);
        EXPECT_EQ(status(), row.status);
        expect_saved();
        // A key that was typed and is not blank is tested with exactly one request, and the
        // engine's default model is set along with it.
        if (row.typed && !key.empty()) {
            EXPECT_EQ(w->config.text(gemini_dialog ? keys::GEMINI_MODEL : keys::CLAUDE_MODEL),
                      gemini_dialog ? DEFAULT_GEMINI_MODEL : DEFAULT_CLAUDE_MODEL);
            const auto sent = fake.requests(gemini_dialog ? "gemini" : "claude");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].header(gemini_dialog ? "x-goog-api-key" : "x-api-key"), key);
            // The key travels in a header and must stay out of the request's address.
            EXPECT_EQ(sent[0].target.find(key), std::string::npos);
            EXPECT_EQ(gemini_dialog ? gemini_request_lines(sent[0].body) : claude_request_lines(sent[0].body),
                      std::vector<std::string>{SENTENCE});
        } else {
            // Cancelling the dialog or removing the key contacts no service.
            EXPECT_TRUE(fake.requests().empty());
        }

        const QStringList shown = dialogs->messages();
        if (!row.message) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1) << shown.join("; ").toStdString();
            const QString title = row.message;
            // A recorded box is "title|text". Taking all sections from the second on keeps the
            // text whole even if it contains a bar itself.
            const std::string text = shown[0].section('|', 1).toStdString();
            EXPECT_EQ(shown[0].section('|', 0, 0), title);
            // Success texts are compared in full. Failure texts are checked by their beginning,
            // with rfind at position 0, because the service's own message follows.
            if (title == "Gemini 연결 성공")
                EXPECT_EQ(text, key_test_success_text("Gemini", FakeServices::gemini_of(SENTENCE)));
            else if (title == "Claude 연결 성공")
                EXPECT_EQ(text, key_test_success_text("Claude", FakeServices::claude_of(SENTENCE)));
            else if (title == "Gemini 연결 실패")
                EXPECT_EQ(text.rfind(gemini_test_failure_text("HTTP 400: "), 0), 0u) << text;
            else
                EXPECT_EQ(text.rfind("키가 올바르지 않거나 네트워크 문제일 수 있습니다.\nClaude 번역은 켜지지 않았습니다.\n\n", 0),
                          0u)
                    << text;
            EXPECT_EQ(text.find(key), std::string::npos) << text;  // the service echoed it
            // The title's ending decides the expected icon: titles ending in 성공 are information,
            // the others are warnings.
            EXPECT_EQ(dialogs->calls.back().icon,
                      title.endsWith("성공") ? UserDialogs::Icon::Information : UserDialogs::Icon::Warning);
        }
        // An empty key would be found at position 0 of any log, so the check makes sense only for
        // a real one.
        if (!key.empty()) {
            EXPECT_EQ(test_log_text().find(key), std::string::npos);
        }
        TearDown();
    }
}

TEST_F(EngineSettings, ARefusedClaudeKeyIsMarkedDeadAndAWorkingOneRevivesIt) {
    fake.set_claude(&claude_refuses);
    open({});
    dialogs->texts.push_back("sk-refused");
    w->set_claude_key();
    ASSERT_TRUE(wait_tests_done());
    // Being refused has two effects: the key is remembered as dead for the process, and Claude
    // stays off in the settings.
    EXPECT_EQ(claude_dead_key(), "sk-refused");
    EXPECT_FALSE(w->config.flag(keys::USE_CLAUDE));

    // The same key entered again once the service takes it: the test revives it.
    fake.set_claude(&FakeServices::claude_ok);
    // Typing the key again must really send a test even though it is marked dead; without that
    // request it could not come back into use.
    dialogs->texts.push_back("sk-refused");
    w->set_claude_key();
    ASSERT_TRUE(wait_tests_done());
    EXPECT_EQ(claude_dead_key(), "");
    EXPECT_EQ(engine(), Engine::claude);
    // One failure box and one success box.
    EXPECT_EQ(dialogs->messages().size(), 2);
}

// The answer handler itself: only the key the settings hold now counts.
TEST_F(EngineSettings, AClaudeAnswerCountsOnlyForTheCurrentKey) {
    open({{"claude_api_key", "sk-now"}, {"gemini_api_key", "g-k"}, {"use_gemini", true}});
    // The arguments are the tested key, the translation and the error. A translation means success
    // and an error text means failure; for a key that is no longer current, both are ignored, with
    // no box and no status.
    w->_on_claude_key_tested("sk-before", "번역", "");
    w->_on_claude_key_tested("sk-before", "", "실패");
    EXPECT_EQ(engine(), Engine::gemini);
    EXPECT_EQ(marks(), (Marks{true, false}));
    EXPECT_TRUE(dialogs->calls.empty());
    EXPECT_EQ(status(), "");

    // For the current key a failure is reported with its text unchanged, but Gemini, which was in
    // use, stays in use.
    w->_on_claude_key_tested("sk-now", "", "키가 올바르지 않거나...\n\nHTTP 529");
    EXPECT_EQ(engine(), Engine::gemini);
    EXPECT_EQ(status(), "Claude 연결 실패");
    EXPECT_EQ(dialogs->messages(), QStringList{"Claude 연결 실패|키가 올바르지 않거나...\n\nHTTP 529"});

    // Success turns Claude on and clears the Gemini flag too, so the two are not left marked in
    // use together.
    w->_on_claude_key_tested("sk-now", "번역", "");
    EXPECT_EQ(engine(), Engine::claude);
    EXPECT_EQ(marks(), (Marks{false, true}));
    EXPECT_FALSE(w->config.flag(keys::USE_GEMINI));
    EXPECT_EQ(status(), "Claude 연결 성공");
    EXPECT_EQ(dialogs->messages().last().toStdString(),
              "Claude 연결 성공|" + key_test_success_text("Claude", "번역"));
    expect_saved();
}

// A test of an older key that answers after the user has entered another one
// changes nothing and shows nothing.
TEST_F(EngineSettings, ALateAnswerForAnOlderClaudeKeyIsDropped) {
    fake.set_claude([this](const httplib::Request& req, httplib::Response& res) {
        // Holds only the first key's request. The second is answered at once, on another server
        // thread, which reverses the order of the answers.
        if (req.get_header_value("x-api-key") == "sk-first") gate.wait();
        FakeServices::claude_ok(req, res);
    });
    open({});
    dialogs->texts.push_back("sk-first");
    w->set_claude_key();
    // Waits until the first test has reached the server, so it is really under way when the second
    // key is entered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests("claude").size() == 1; }, 30000));
    dialogs->texts.push_back("sk-second");
    w->set_claude_key();
    // The box seen here belongs to the second key, as the first request is still at the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->messages().isEmpty(); }, 30000));
    EXPECT_EQ(engine(), Engine::claude);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->workers.retired.size() == 1; }, 30000));  // the first is still held

    // Now the old answer comes in. The message count, the key and the status must be the same as
    // before it.
    gate.open();
    ASSERT_TRUE(wait_tests_done());
    EXPECT_EQ(dialogs->messages().size(), 1);
    EXPECT_EQ(w->config.text(keys::CLAUDE_API_KEY), "sk-second");
    EXPECT_EQ(status(), "Claude 연결 성공");
}

// The Gemini test runs beside the window: events go on being handled while
// the service has not answered.
TEST_F(EngineSettings, TheWindowKeepsRunningDuringTheGeminiKeyTest) {
    fake.set_gemini([this](const httplib::Request& req, httplib::Response& res) {
        gate.wait();
        FakeServices::gemini_ok(req, res);
    });
    open({});
    dialogs->texts.push_back("g-slow");
    w->set_gemini_key();
    EXPECT_EQ(status(), "Gemini 연결 테스트 중...");
    // A request is recorded before its handler runs, so it is visible here although the handler is
    // waiting at the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests("gemini").size() == 1; }, 30000));
    bool handled = false;
    // A zero timer fires only when the window's thread gets back to its events, so its running
    // shows that the key test does not block that thread.
    QTimer::singleShot(0, w.get(), [&] { handled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 30000));
    // The service has not answered yet, so there is no result to show.
    EXPECT_TRUE(dialogs->messages().isEmpty());
    EXPECT_EQ(w->workers.retired.size(), 1);  // held for shutdown

    gate.open();
    ASSERT_TRUE(wait_tests_done());
    EXPECT_EQ(dialogs->messages().size(), 1);
    EXPECT_EQ(status(), "Gemini 연결 성공");
}

// ---- no credential store answering

TEST_F(EngineSettings, WithoutAStoreAnOldKeyStaysInTheFileAndATypedOneInMemory) {
    // The arguments after the settings make the store unreachable and leave the key in
    // config.json.
    open({{"gemini_api_key", "g-old-file"}, {"use_gemini", true}}, false, true);
    EXPECT_EQ(engine(), Engine::gemini);
    EXPECT_EQ(marks(), (Marks{true, false}));
    const QString kept_title = "API 키 저장 실패";
    // Two changes mean two saves, each of which fails to reach the store, yet the warning must
    // appear a single time.
    w->engines.gemini_action->setChecked(false);
    w->engines.gemini_action->setChecked(true);
    // The file holds the only lasting copy of this key, so a save must not drop it while the store
    // is away.
    EXPECT_EQ(on_disk().value(keys::GEMINI_API_KEY, ""), "g-old-file");
    QStringList shown = dialogs->messages();
    ASSERT_EQ(shown.size(), 1);  // once, not at every save
    EXPECT_EQ(shown[0].section('|', 0, 0), kept_title);
    EXPECT_TRUE(shown[0].contains("설정 파일(config.json)에 그대로")) << shown[0].toStdString();

    dialogs->texts.push_back("sk-typed");
    w->set_claude_key();
    ASSERT_TRUE(wait_tests_done());
    EXPECT_EQ(engine(), Engine::claude);  // used for the run
    shown = dialogs->messages();
    // The three boxes in order: the old key kept in the file, the typed key held for this run
    // only, and the successful test.
    ASSERT_EQ(shown.size(), 3) << shown.join("; ").toStdString();
    EXPECT_EQ(shown[1], kept_title + "|API 키를 시스템 자격 증명 저장소에 저장하지 못했습니다.\n"
                                     "이번 실행 동안에만 사용되며 설정 파일에는 저장되지 않습니다.");
    EXPECT_TRUE(shown[2].startsWith("Claude 연결 성공|"));
    // Unlike the old key, a typed one was not in the file before, and saving must not put it
    // there.
    EXPECT_FALSE(read_all(file()).contains("sk-typed"));
    EXPECT_EQ(on_disk().value(keys::GEMINI_API_KEY, ""), "g-old-file");

    // The store answers again: the old key moves there and leaves the file.
    store->reachable = true;
    // Any change that saves will do. This one gives the window its next chance to reach the store.
    w->engines.claude_action->setChecked(false);
    EXPECT_EQ(store->read(keys::GEMINI_API_KEY), "g-old-file");
    // The typed key was held in memory until now and is stored by the same save.
    EXPECT_EQ(store->read(keys::CLAUDE_API_KEY), "sk-typed");
    // Both key names end in api_key, so one search covers the two fields.
    EXPECT_FALSE(read_all(file()).contains("api_key")) << read_all(file()).toStdString();
    // A save that reaches the store is silent, so no box is added to the three.
    EXPECT_EQ(dialogs->messages().size(), 3);
}

}  // namespace
}  // namespace rozodid::test
