// config.json: the exact layout, damaged and unwritable files, lenient
// readers, and the API keys kept out of the file.
#include "base/config.h"
#include "base/credentials.h"
#include "base/log.h"
#include "base/paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <unistd.h>

using namespace rozodid;

namespace {

const QRegularExpression RECORD(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (INFO|WARNING|ERROR) (.*)$)");

struct ConfigTest : ::testing::Test {
    test::TempHome home;
    MemoryCredentialStore store;
    std::string dir;
    QString file;

    void SetUp() override {
        log_open();
        dir = settings_dir();
        file = QString::fromStdString(dir) + "/config.json";
    }
    void TearDown() override { log_close(); }

    Config load() { return load_config_file(dir, store); }
    bool save(const Config& c) { return save_config_file(dir, c, store); }
    QByteArray on_disk() const { return test::read_all(file); }

    // ERROR records with exactly `message`, each checked to carry the error's
    // details on the line after it.
    int error_records(const QString& message) {
        log_close();
        const QStringList lines =
            QString::fromUtf8(test::read_all(QString::fromStdString(log_path()))).split('\n');
        log_open();
        int n = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const auto m = RECORD.match(lines[i]);
            if (!m.hasMatch() || m.captured(1) != "ERROR" || m.captured(2) != message) continue;
            ++n;
            EXPECT_TRUE(i + 1 < lines.size() && !lines[i + 1].isEmpty() && !RECORD.match(lines[i + 1]).hasMatch())
                << "no error details after: " << lines[i].toStdString();
        }
        return n;
    }
};

QString read_failure(const QString& path) { return "config.json 읽기 실패(손상 가능) — 기본값 사용: " + path; }
QString save_failure(const QString& path) { return "config.json 저장 실패: " + path; }

}  // namespace

TEST_F(ConfigTest, FileRoundTripsInTheExactLayout) {
    const struct {
        const char* name;
        const char* in;
        const char* out;  // nullptr: same as `in`
    } cases[] = {
        {"empty map", "{}", nullptr},
        {"korean and japanese unescaped", "{\n  \"note\": \"한국어 자막 日本語\",\n  \"live_translate\": true\n}", nullptr},
        {"unknown keys keep their order", "{\n  \"zeta\": 1,\n  \"alpha\": \"a\",\n  \"sub_size\": 24,\n  \"mid\": null\n}",
         nullptr},
        {"nested values and empty containers",
         "{\n  \"obj\": {\n    \"list\": [\n      1,\n      \"둘\",\n      false\n    ],\n    \"inner\": {}\n  },\n"
         "  \"none\": [],\n  \"ratio\": 1.5,\n  \"neg\": -3\n}",
         nullptr},
        {"compact input is laid out", "{\"b\":1,\"a\":{\"x\":[]}}", "{\n  \"b\": 1,\n  \"a\": {\n    \"x\": []\n  }\n}"},
        {"escapes are written as characters", "{\"k\": \"\\ud55c\\uae00 \\\"q\\\" \\\\ \\n\"}",
         "{\n  \"k\": \"한글 \\\"q\\\" \\\\ \\n\"\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::write_all(file, c.in));
        const Config config = load();
        ASSERT_TRUE(save(config));
        const QByteArray expected = c.out ? c.out : c.in;
        EXPECT_EQ(on_disk().toStdString(), expected.toStdString());
        EXPECT_TRUE(on_disk().endsWith('}'));  // no line break after the brace
    }
    EXPECT_EQ(error_records(read_failure(file)), 0);
}

TEST_F(ConfigTest, NewKeysFollowTheFileKeysInTheOrderSet) {
    ASSERT_TRUE(test::write_all(file, "{\"b\": 1, \"a\": 2}"));
    Config config = load();
    config.set("new2", "x");
    config.set("a", 3);  // a known key keeps its place
    config.set("new1", true);
    ASSERT_TRUE(save(config));
    EXPECT_EQ(on_disk().toStdString(), "{\n  \"b\": 1,\n  \"a\": 3,\n  \"new2\": \"x\",\n  \"new1\": true\n}");
}

TEST_F(ConfigTest, MissingFileGivesEmptyMapAndNoRecordAndNoFile) {
    const Config config = load();
    EXPECT_EQ(config.snapshot(), Json::object());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(error_records(read_failure(file)), 0);
}

TEST_F(ConfigTest, DamagedFileIsLoggedReadAsEmptyAndKeptAsBroken) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"top level list", "[]"},
        {"top level text", "\"live_translate\""},
        {"byte-order mark", "\xEF\xBB\xBF{\"live_translate\": true}"},
        {"bad utf-8 in a string", "{\"note\": \"\xFF\xFE\"}"},
        {"bad utf-8 outside strings", "{\"note\": 1\xC3}"},
        {"bad json", "{\"live_translate\": tru"},
        {"empty file", ""},
        {"trailing garbage", "{} {}"},
        // Copying or printing such a value would exhaust the stack at start-up.
        {"nested 60 000 deep", "{\"a\": " + QByteArray(60000, '[') + QByteArray(60000, ']') + "}"},
        {"number out of range", "{\"sub_size\": 1e400}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file + ".broken");
        ASSERT_TRUE(test::write_all(file, c.bytes));
        const int before = error_records(read_failure(file));

        Config config = load();
        EXPECT_EQ(config.snapshot(), Json::object());
        EXPECT_EQ(error_records(read_failure(file)), before + 1);
        EXPECT_EQ(on_disk(), c.bytes);  // untouched until the first save

        config.set(keys::LIVE_TRANSLATE, true);
        ASSERT_TRUE(save(config));
        EXPECT_EQ(test::read_all(file + ".broken"), c.bytes);
        EXPECT_EQ(on_disk().toStdString(), "{\n  \"live_translate\": true\n}");

        // Later saves leave the kept copy alone.
        config.set(keys::SUB_SIZE, 30);
        ASSERT_TRUE(save(config));
        EXPECT_EQ(test::read_all(file + ".broken"), c.bytes);
        EXPECT_EQ(on_disk().toStdString(), "{\n  \"live_translate\": true,\n  \"sub_size\": 30\n}");
    }
}

TEST_F(ConfigTest, DamagedFileRecordShowsNoneOfItsContent) {
    // Old files held the keys; the parser's error would quote what it last read.
    const QByteArray cases[] = {
        "{\n  \"claude_api_key\": \"sk-ant-truncated",
        "{\n  \"claude_api_key\": \"sk-ant-\xFF\xFE" "bad\"\n}",
        "{\n  \"claude_api_key\": sk-ant-unquoted\n}",
    };
    for (const QByteArray& bytes : cases) {
        ASSERT_TRUE(test::write_all(file, bytes));
        load();
    }
    EXPECT_EQ(error_records(read_failure(file)), 3);
    log_close();
    const QByteArray log = test::read_all(QString::fromStdString(log_path()));
    log_open();
    EXPECT_FALSE(log.contains("sk-ant")) << log.toStdString();
    EXPECT_EQ(QString::fromUtf8(log).toUtf8(), log);  // still UTF-8 throughout
    EXPECT_TRUE(log.contains("parse error")) << log.toStdString();
}

TEST_F(ConfigTest, GoodFileNeverOverwritesAnEarlierBrokenCopy) {
    ASSERT_TRUE(test::write_all(file + ".broken", "[] from an earlier run"));
    ASSERT_TRUE(test::write_all(file, "{\"sub_size\": 20}"));
    Config config = load();
    config.set(keys::SUB_SIZE, 22);
    ASSERT_TRUE(save(config));
    EXPECT_EQ(test::read_all(file + ".broken"), "[] from an earlier run");
    EXPECT_EQ(on_disk().toStdString(), "{\n  \"sub_size\": 22\n}");
}

TEST_F(ConfigTest, DamagedFileKeepsItsKeysInTheStore) {
    store.write(keys::GEMINI_API_KEY, "g-key");
    ASSERT_TRUE(test::write_all(file, "[]"));
    const Config config = load();
    EXPECT_EQ(config.text(keys::GEMINI_API_KEY), "g-key");
}

TEST_F(ConfigTest, UnwritableFolderGivesOneRecordPerSaveAndKeepsTheChange) {
    // A folder of its own, so that the log beside the settings stays writable.
    const QString cfg = home.path() + "/cfg";
    ASSERT_TRUE(QDir().mkpath(cfg));
    dir = cfg.toStdString();
    file = cfg + "/config.json";
    ASSERT_TRUE(test::write_all(file, "{\"sub_size\": 20}"));
    Config config = load();

    QFile::setPermissions(cfg, QFile::ReadOwner | QFile::ExeOwner);
    const bool permissions_hold = !test::write_all(cfg + "/probe", "x");
    if (!permissions_hold) {
        // Root writes through permissions: put a file where the folder was.
        QFile::setPermissions(cfg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(cfg).removeRecursively());
        ASSERT_TRUE(test::write_all(cfg, "not a folder"));
    }

    for (int attempt = 1; attempt <= 3; ++attempt) {
        config.set(keys::SUB_SIZE, 20 + attempt);
        EXPECT_FALSE(save(config));
        EXPECT_EQ(error_records(save_failure(file)), attempt);
        EXPECT_EQ(config.integer(keys::SUB_SIZE), 20 + attempt);
    }
    if (permissions_hold) {
        EXPECT_EQ(test::read_all(file), "{\"sub_size\": 20}");
        QFile::setPermissions(cfg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(ConfigTest, ConfigFileThatIsAFolderFailsEachSave) {
    Config config = load();  // nothing there yet: not damaged
    ASSERT_TRUE(test::write_all(file + "/inside", "x"));
    config.set(keys::LIVE_TRANSLATE, true);
    EXPECT_FALSE(save(config));
    EXPECT_FALSE(save(config));
    EXPECT_EQ(error_records(save_failure(file)), 2);
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST(ConfigReaders, FlagsAreReadLeniently) {
    const struct {
        const char* json;  // nullptr: key absent
        bool on;
    } cases[] = {
        {nullptr, false}, {"null", false},  {"false", false}, {"0", false},   {"0.0", false},  {"\"\"", false},
        {"true", true},   {"1", true},      {"-1", true},     {"0.5", true},  {"\"0\"", true}, {"\"false\"", true},
        {"\" \"", true},  {"[]", true},     {"{}", true},     {"[0]", true},
    };
    for (const auto& c : cases) {
        Config config;
        if (c.json) config.set("f", Json::parse(c.json));
        EXPECT_EQ(config.flag("f"), c.on) << (c.json ? c.json : "absent");
    }
}

TEST(ConfigReaders, WholeNumbersAndTexts) {
    const struct {
        const char* json;
        std::optional<long long> integer;
        std::string text;
    } cases[] = {
        {"24", 24, "fb"},
        {"-5", -5, "fb"},
        {"0", 0, "fb"},
        {"16777215", 16777215, "fb"},
        {"24.0", std::nullopt, "fb"},
        {"\"24\"", std::nullopt, "24"},
        {"true", std::nullopt, "fb"},
        {"null", std::nullopt, "fb"},
        {"18446744073709551615", std::nullopt, "fb"},
        {"\"\"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        Config config(Json::object({{"k", Json::parse(c.json)}}));
        EXPECT_EQ(config.integer("k"), c.integer) << c.json;
        EXPECT_EQ(config.text("k", "fb"), c.text) << c.json;
    }
    const Config empty;
    EXPECT_EQ(empty.integer("k"), std::nullopt);
    EXPECT_EQ(empty.text("k", "fb"), "fb");
    EXPECT_TRUE(empty.get("k").is_null());
}

TEST_F(ConfigTest, ApiKeysLiveInTheStoreNeverInTheFile) {
    Config config;
    config.set(keys::USE_CLAUDE, true);
    config.set(keys::CLAUDE_API_KEY, "sk-ant-secret-1");
    config.set(keys::GEMINI_API_KEY, "AIza-secret-2");
    config.set(keys::GEMINI_MODEL, "gemini-2.5-flash");
    ASSERT_TRUE(save(config));

    const std::string text = on_disk().toStdString();
    EXPECT_EQ(text, "{\n  \"use_claude\": true,\n  \"gemini_model\": \"gemini-2.5-flash\"\n}");
    EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), "sk-ant-secret-1");
    EXPECT_EQ(store.read(keys::GEMINI_API_KEY), "AIza-secret-2");
    // The map in memory still holds them.
    EXPECT_EQ(config.text(keys::CLAUDE_API_KEY), "sk-ant-secret-1");

    const Config loaded = load();
    EXPECT_EQ(loaded.text(keys::CLAUDE_API_KEY), "sk-ant-secret-1");
    EXPECT_EQ(loaded.text(keys::GEMINI_API_KEY), "AIza-secret-2");
    EXPECT_TRUE(loaded.flag(keys::USE_CLAUDE));
}

TEST_F(ConfigTest, OldKeyInTheFileMovesToTheStoreAtTheNextSave) {
    ASSERT_TRUE(test::write_all(file, "{\n  \"claude_api_key\": \"sk-old\",\n  \"gemini_api_key\": \"g-file\",\n"
                                      "  \"use_claude\": true\n}"));
    store.write(keys::GEMINI_API_KEY, "g-store");  // the store wins over the file

    Config config = load();
    EXPECT_EQ(config.text(keys::CLAUDE_API_KEY), "sk-old");
    EXPECT_EQ(config.text(keys::GEMINI_API_KEY), "g-store");
    EXPECT_TRUE(on_disk().contains("sk-old"));  // nothing moves before a save

    ASSERT_TRUE(save(config));
    EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), "sk-old");
    EXPECT_EQ(store.read(keys::GEMINI_API_KEY), "g-store");
    EXPECT_EQ(on_disk().toStdString(), "{\n  \"use_claude\": true\n}");
}

TEST_F(ConfigTest, EmptyKeyRemovesTheStoredEntry) {
    store.write(keys::CLAUDE_API_KEY, "sk-1");
    store.write(keys::GEMINI_API_KEY, "g-1");
    Config config = load();
    config.set(keys::CLAUDE_API_KEY, "");
    ASSERT_TRUE(save(config));
    EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), std::nullopt);
    EXPECT_EQ(store.read(keys::GEMINI_API_KEY), "g-1");
    EXPECT_EQ(on_disk().toStdString(), "{}");
}

TEST_F(ConfigTest, UnreachableStoreKeepsTheKeyInMemoryOnly) {
    store.reachable = false;
    Config config = load();
    config.set(keys::LIVE_TRANSLATE, true);
    config.set(keys::CLAUDE_API_KEY, "sk-unsaved");
    EXPECT_FALSE(save(config));  // the window tells the user
    EXPECT_EQ(on_disk().toStdString(), "{\n  \"live_translate\": true\n}");
    EXPECT_EQ(config.text(keys::CLAUDE_API_KEY), "sk-unsaved");
    EXPECT_EQ(error_records(save_failure(file)), 0);  // the file itself was written

    store.reachable = true;
    EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), std::nullopt);
}

TEST_F(ConfigTest, KeyAbsentFromTheMapLeavesTheStoreAlone) {
    // The store did not answer at start; it must not lose the key at a save.
    store.write(keys::CLAUDE_API_KEY, "sk-kept");
    store.reachable = false;
    Config config = load();
    EXPECT_FALSE(config.contains(keys::CLAUDE_API_KEY));
    store.reachable = true;
    config.set(keys::SUB_SIZE, 18);
    ASSERT_TRUE(save(config));
    EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), "sk-kept");
}

// An old file's key with no store answering: the file keeps it, as it was,
// until the store takes it; what the user sets in this run never goes there.
TEST_F(ConfigTest, OldKeyStaysInTheFileUntilTheStoreTakesIt) {
    const QByteArray old_file = "{\n  \"claude_api_key\": \"sk-old\",\n  \"gemini_api_key\": \"g-old\",\n"
                                "  \"use_claude\": true\n}";
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        std::string file_after;  // with the store still away
        KeySaveReport report;
    };
    const std::vector<Case> cases = {
        {"another setting changed", [](Config& c) { c.set(keys::SUB_SIZE, 20); },
         "{\n  \"claude_api_key\": \"sk-old\",\n  \"gemini_api_key\": \"g-old\",\n  \"use_claude\": true,\n"
         "  \"sub_size\": 20\n}",
         {false, true, false}},
        {"one key replaced", [](Config& c) { c.set(keys::CLAUDE_API_KEY, "sk-typed"); },
         "{\n  \"gemini_api_key\": \"g-old\",\n  \"use_claude\": true\n}", {false, true, true}},
        {"one key removed", [](Config& c) { c.set(keys::GEMINI_API_KEY, ""); },
         "{\n  \"claude_api_key\": \"sk-old\",\n  \"use_claude\": true\n}", {false, true, true}},
        {"both replaced", [](Config& c) {
             c.set(keys::CLAUDE_API_KEY, "sk-typed");
             c.set(keys::GEMINI_API_KEY, "g-typed");
         },
         "{\n  \"use_claude\": true\n}", {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = MemoryCredentialStore();
        store.reachable = false;
        ASSERT_TRUE(test::write_all(file, old_file));
        Config config = load();
        EXPECT_EQ(config.text(keys::CLAUDE_API_KEY), "sk-old");
        c.change(config);
        for (int save_no = 0; save_no < 2; ++save_no) {  // a second save changes nothing
            KeySaveReport report;
            EXPECT_FALSE(save_config_file(dir, config, store, &report));
            EXPECT_EQ(report.stored, c.report.stored);
            EXPECT_EQ(report.kept_in_file, c.report.kept_in_file);
            EXPECT_EQ(report.memory_only, c.report.memory_only);
            EXPECT_EQ(on_disk().toStdString(), c.file_after);
        }
        EXPECT_FALSE(on_disk().contains("typed"));

        // The store answers again: the keys move there and leave the file.
        store.reachable = true;
        KeySaveReport report;
        EXPECT_TRUE(save_config_file(dir, config, store, &report));
        EXPECT_TRUE(report.stored);
        EXPECT_FALSE(report.kept_in_file || report.memory_only);
        EXPECT_FALSE(on_disk().contains("api_key")) << on_disk().toStdString();
        EXPECT_EQ(store.read(keys::CLAUDE_API_KEY), config.text(keys::CLAUDE_API_KEY));
    }
}

TEST_F(ConfigTest, OldKeyAcceptedByTheStoreIsNotPutBackLater) {
    ASSERT_TRUE(test::write_all(file, "{\n  \"gemini_api_key\": \"g-old\"\n}"));
    Config config = load();
    ASSERT_TRUE(save(config));
    EXPECT_EQ(on_disk().toStdString(), "{}");
    // The store goes away afterwards: the key is no longer the file's to keep.
    store.reachable = false;
    config.set(keys::SUB_SIZE, 20);
    KeySaveReport report;
    EXPECT_FALSE(save_config_file(dir, config, store, &report));
    EXPECT_TRUE(report.memory_only);
    EXPECT_FALSE(report.kept_in_file);
    EXPECT_EQ(on_disk().toStdString(), "{\n  \"sub_size\": 20\n}");
}
