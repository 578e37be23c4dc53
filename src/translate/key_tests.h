// Key tests that run off the GUI thread: one request with the test sentence,
// one `done` signal, no stop (the request's own time-outs end it).
#pragma once

#include "base/worker.h"

#include <QString>

namespace rozodid {

inline constexpr const char* KEY_TEST_SENTENCE = "こんにちは、元気ですか？";

// One test of one key with one model; done(key, sample, error) carries the key
// it tested, so an answer for a key replaced meanwhile can be told apart.
class KeyTest : public Worker {
    Q_OBJECT
public:
    KeyTest(QString key, QString model, QObject* parent = nullptr)
        : Worker(parent), key_(std::move(key)), model_(std::move(model)) {}
    bool stoppable() const override { return false; }

Q_SIGNALS:
    void done(const QString& key, const QString& sample, const QString& error);

protected:
    QString key_;
    QString model_;
};

// error is the whole message for the user, or empty.
class ClaudeKeyTest : public KeyTest {
    Q_OBJECT
public:
    using KeyTest::KeyTest;

protected:
    void run() override;
};

// error is the engine's failure text ("빈 응답", "HTTP 400: ...", ...), or empty.
class GeminiKeyTest : public KeyTest {
    Q_OBJECT
public:
    using KeyTest::KeyTest;

protected:
    void run() override;
};

}  // namespace rozodid
