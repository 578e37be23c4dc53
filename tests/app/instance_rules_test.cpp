/*
 * Checks how a list of paths is packed into one message and read back, which received paths are
 * then used, and how the socket path depends on the settings folder. The decoder answers in two
 * ways at once, through its optional result and the bad flag, so the tests look at both.
 */
#include "app/instance_rules.h"
#include "support/test_support.h"

#include <QDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

// Puts a four-byte big-endian length before any body, so a test can build a well-framed message
// with faulty contents. "/no/terminator" gets the length 14.
QByteArray framed(const QByteArray& body) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
    return out + body;
}

TEST(InstanceRules, MessagesRoundTripAndDamagedOnesAreRefused) {
    const QStringList paths{"/a/b c.mkv", QString::fromUtf8("/영상/한글.mp4")};
    // Starts as true so that the check below proves the decoder clears it.
    bool bad = true;
    EXPECT_EQ(decode_open_message(encode_open_message(paths), &bad), paths);
    EXPECT_FALSE(bad);
    EXPECT_EQ(decode_open_message(encode_open_message({}), &bad), QStringList());

    // No value with bad unset means more bytes may still come; no value with bad set means the
    // message is refused for good.
    const struct {
        QByteArray bytes;
        bool complete, bad;
    } table[] = {
        {QByteArray("\0\0", 2), false, false},                           // length not yet there
        {encode_open_message(paths).chopped(3), false, false},           // body not yet there
        {encode_open_message(paths) + "x", false, true},                 // more than one message
        {framed("/no/terminator"), false, true},
        {framed(QByteArray("/a\0\0", 4)), false, true},                  // an empty path
        {framed(QByteArray("/\xff\xfe", 3) + '\0'), false, true},        // not UTF-8
        {QByteArray("\x7f\xff\xff\xff", 4), false, true},                // over the limit
    };
    for (const auto& row : table) {
        EXPECT_EQ(decode_open_message(row.bytes, &bad).has_value(), row.complete) << row.bytes.toHex().toStdString();
        EXPECT_EQ(bad, row.bad) << row.bytes.toHex().toStdString();
    }
}

TEST(InstanceRules, OnlyAbsoluteExistingPathsOfAPeerAreUsed) {
    test::TempHome home;
    const QString file = home.path() + "/v.mkv";
    ASSERT_TRUE(test::write_all(file, "x"));
    // The relative and the missing path are dropped, a folder is kept, and "/./" is cleaned away.
    // Order and duplicates stay, so the file appears twice.
    EXPECT_EQ(usable_peer_paths({file, "v.mkv", home.path() + "/missing.mkv", home.path(), home.path() + "/./v.mkv"}),
              QStringList({file, home.path(), file}));
}

TEST(InstanceRules, OneSocketPerSettingsFolder) {
    const QString a = instance_socket_path("/run/user/1", "/home/a/.rozodid");
    EXPECT_TRUE(a.startsWith("/run/user/1/rozodid-"));
    EXPECT_EQ(a, instance_socket_path("/run/user/1", "/home/a/.rozodid/"));
    EXPECT_NE(a, instance_socket_path("/run/user/1", "/home/b/.rozodid"));
}

}  // namespace
}  // namespace rozodid
