// A Secret Service that never answers (a private bus whose secrets service
// hangs while starting): the store gives up after its time-out, once, and
// later calls fail at once instead of freezing the window again.
#include "base/config.h"
#include "base/credentials.h"
#include "base/log.h"
#include "base/paths.h"
#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace rozodid;

namespace {

// A session bus on which org.freedesktop.secrets can be started but never
// takes its name, so every call to it waits for the bus's start time-out.
class HungBus {
public:
    HungBus() {
        const QString d = dir_.path();
        test::write_all(d + "/services/org.freedesktop.secrets.service",
                        "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 15\n");
        test::write_all(d + "/bus.conf",
                        ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:path=" + d + "/bus</listen>"
                         "<servicedir>" + d + "/services</servicedir>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n").toUtf8());
        daemon_.start("dbus-daemon", {"--config-file=" + d + "/bus.conf", "--nofork", "--print-address=1"});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~HungBus() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

}  // namespace

TEST(HungStore, GivesUpOnceThenFailsAtOnce) {
    HungBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    test::TempHome home;
    log_open();

    auto store = make_system_credential_store();
    EXPECT_EQ(store->read(keys::CLAUDE_API_KEY), std::nullopt);  // waits for the time-out
    EXPECT_FALSE(store->write(keys::CLAUDE_API_KEY, "sk-hung"));
    EXPECT_FALSE(store->remove(keys::GEMINI_API_KEY));

    const std::string dir = settings_dir();
    Config config = load_config_file(dir, *store);
    config.set(keys::CLAUDE_API_KEY, "sk-hung");
    config.set(keys::SUB_SIZE, 28);
    EXPECT_FALSE(save_config_file(dir, config, *store));
    log_close();

    EXPECT_EQ(test::read_all(QString::fromStdString(dir) + "/config.json").toStdString(),
              "{\n  \"sub_size\": 28\n}");
    const QString log = QString::fromUtf8(test::read_all(QString::fromStdString(log_path())));
    EXPECT_EQ(log.count(" WARNING 자격 증명 저장소가 응답하지 않음: claude_api_key"), 1) << log.toStdString();
    EXPECT_EQ(log.count(" WARNING "), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("sk-hung"));
}
