// The credential store against a real Secret Service (gnome-keyring in a
// private D-Bus session, started by scripts/with-keyring).
#include "base/config.h"
#include "base/credentials.h"
#include "base/log.h"
#include "base/paths.h"
#include "support/test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace rozodid;

namespace {

// What the Secret Service itself holds, asked without QtKeychain.
QString secret_tool_lookup(const QString& name) {
    QProcess p;
    p.start("secret-tool", {"lookup", "server", "Rozodid", "user", name});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

TEST(SecretService, WriteReadOverwriteRemove) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside scripts/with-keyring";
    auto store = make_system_credential_store();
    const std::string name = "rozodid_test_entry";

    EXPECT_EQ(store->read(name), std::nullopt);
    EXPECT_TRUE(store->remove(name));  // absent: nothing to do, not an error

    ASSERT_TRUE(store->write(name, "first-value"));
    EXPECT_EQ(store->read(name), "first-value");
    EXPECT_EQ(secret_tool_lookup(QString::fromStdString(name)), "first-value");

    ASSERT_TRUE(store->write(name, "두 번째 키 🔑"));
    EXPECT_EQ(store->read(name), "두 번째 키 🔑");
    // A second store object sees the same entry: it is not a cache.
    EXPECT_EQ(make_system_credential_store()->read(name), "두 번째 키 🔑");

    ASSERT_TRUE(store->remove(name));
    EXPECT_EQ(store->read(name), std::nullopt);
    EXPECT_EQ(secret_tool_lookup(QString::fromStdString(name)), "");
}

TEST(SecretService, UnchangedKeysAreNotWrittenAgain) {
    auto store = make_system_credential_store();
    const std::string name = "rozodid_test_unchanged";
    ASSERT_TRUE(store->write(name, "same"));
    // Taken away behind the store's back: a save with the same value does not
    // reach the Secret Service (every settings save hands the keys over).
    QProcess::execute("secret-tool", {"clear", "server", "Rozodid", "user", QString::fromStdString(name)});
    ASSERT_EQ(secret_tool_lookup(QString::fromStdString(name)), "");
    EXPECT_TRUE(store->write(name, "same"));
    EXPECT_EQ(secret_tool_lookup(QString::fromStdString(name)), "");
    // A change does.
    EXPECT_TRUE(store->write(name, "changed"));
    EXPECT_EQ(secret_tool_lookup(QString::fromStdString(name)), "changed");
    EXPECT_TRUE(store->remove(name));
    EXPECT_EQ(secret_tool_lookup(QString::fromStdString(name)), "");
}

TEST(SecretService, SettingsKeysGoThroughTheRealStore) {
    test::TempHome home;
    log_open();
    const std::string dir = settings_dir();
    {
        auto store = make_system_credential_store();
        Config config;
        config.set(keys::USE_GEMINI, true);
        config.set(keys::CLAUDE_API_KEY, "sk-ant-real-store");
        config.set(keys::GEMINI_API_KEY, "AIza-real-store");
        ASSERT_TRUE(save_config_file(dir, config, *store));
    }
    const QByteArray file = test::read_all(QString::fromStdString(dir) + "/config.json");
    EXPECT_EQ(file.toStdString(), "{\n  \"use_gemini\": true\n}");
    EXPECT_EQ(secret_tool_lookup("claude_api_key"), "sk-ant-real-store");

    auto store = make_system_credential_store();
    Config loaded = load_config_file(dir, *store);
    EXPECT_EQ(loaded.text(keys::CLAUDE_API_KEY), "sk-ant-real-store");
    EXPECT_EQ(loaded.text(keys::GEMINI_API_KEY), "AIza-real-store");
    EXPECT_TRUE(loaded.flag(keys::USE_GEMINI));

    loaded.set(keys::CLAUDE_API_KEY, "");
    ASSERT_TRUE(save_config_file(dir, loaded, *store));
    EXPECT_EQ(store->read(keys::CLAUDE_API_KEY), std::nullopt);
    EXPECT_EQ(store->read(keys::GEMINI_API_KEY), "AIza-real-store");
    EXPECT_FALSE(test::read_all(QString::fromStdString(dir) + "/config.json").contains("AIza"));

    ASSERT_TRUE(store->remove(keys::GEMINI_API_KEY));
    log_close();
}
