// The real credential store when no Secret Service can be reached (the test
// points D-Bus at nowhere): keys stay in memory, saves report the failure,
// nothing falls back to a file and no key reaches the log.
#include "base/config.h"
#include "base/credentials.h"
#include "base/log.h"
#include "base/paths.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <gtest/gtest.h>

using namespace rozodid;

TEST(UnreachableStore, KeysStayInMemoryAndNeverReachAFile) {
    test::TempHome home;
    log_open();
    auto store = make_system_credential_store();
    EXPECT_EQ(store->read(keys::CLAUDE_API_KEY), std::nullopt);
    EXPECT_FALSE(store->write(keys::CLAUDE_API_KEY, "sk-nowhere-1"));
    EXPECT_FALSE(store->remove(keys::CLAUDE_API_KEY));

    const std::string dir = settings_dir();
    Config config = load_config_file(dir, *store);
    config.set(keys::USE_CLAUDE, true);
    config.set(keys::CLAUDE_API_KEY, "sk-nowhere-2");
    EXPECT_FALSE(save_config_file(dir, config, *store));
    EXPECT_FALSE(save_config_file(dir, config, *store));
    EXPECT_EQ(config.text(keys::CLAUDE_API_KEY), "sk-nowhere-2");
    log_close();

    const QString file = QString::fromStdString(dir) + "/config.json";
    EXPECT_EQ(test::read_all(file).toStdString(), "{\n  \"use_claude\": true\n}");
    const QString log = QString::fromUtf8(test::read_all(QString::fromStdString(log_path())));
    EXPECT_EQ(log.count(" WARNING 자격 증명 저장소 오류: "), 1) << log.toStdString();  // once per run, not per save
    int files = 0;
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        ++files;
        EXPECT_FALSE(test::read_all(path).contains("sk-nowhere")) << path.toStdString();
    }
    EXPECT_GE(files, 2);  // the settings and the log were looked at
}

TEST(UnreachableStore, AnOldKeyInTheFileIsNotLost) {
    test::TempHome home;
    log_open();
    auto store = make_system_credential_store();
    const std::string dir = settings_dir();
    const QString file = QString::fromStdString(dir) + "/config.json";
    ASSERT_TRUE(test::write_all(file, "{\n  \"gemini_api_key\": \"AIza-old-file\",\n  \"use_gemini\": true\n}"));

    Config config = load_config_file(dir, *store);
    EXPECT_EQ(config.text(keys::GEMINI_API_KEY), "AIza-old-file");
    config.set(keys::VOLUME, 40);
    KeySaveReport report;
    EXPECT_FALSE(save_config_file(dir, config, *store, &report));
    EXPECT_TRUE(report.kept_in_file);
    EXPECT_FALSE(report.memory_only);
    log_close();

    EXPECT_EQ(test::read_all(file).toStdString(),
              "{\n  \"gemini_api_key\": \"AIza-old-file\",\n  \"use_gemini\": true,\n  \"volume\": 40\n}");
    // The next run finds it where it was.
    auto next_store = make_system_credential_store();
    EXPECT_EQ(load_config_file(dir, *next_store).text(keys::GEMINI_API_KEY), "AIza-old-file");
    EXPECT_FALSE(test::read_all(QString::fromStdString(log_path())).contains("AIza-old-file"));
}
