// Key tests that run off the GUI thread: one request with the test sentence,
// one `done` signal, no stop (the request's own time-outs end it).
#pragma once

#include "base/worker.h"

#include <QString>

namespace rozodid {

inline constexpr const char* KEY_TEST_SENTENCE = "こんにちは、元気ですか？";

// done(key, sample, error): error is the whole message for the user, or empty.
class ClaudeKeyTest : public Worker {
    Q_OBJECT
public:
    ClaudeKeyTest(QString key, QString model, QObject* parent = nullptr)
        : Worker(parent), key_(std::move(key)), model_(std::move(model)) {}
    bool stoppable() const override { return false; }

Q_SIGNALS:
    void done(const QString& key, const QString& sample, const QString& error);

protected:
    void run() override;

private:
    QString key_;
    QString model_;
};

// done(key, sample, error): error is the engine's failure text ("빈 응답",
// "HTTP 400: ...", ...), or empty.
class GeminiKeyTest : public Worker {
    Q_OBJECT
public:
    GeminiKeyTest(QString key, QString model, QObject* parent = nullptr)
        : Worker(parent), key_(std::move(key)), model_(std::move(model)) {}
    bool stoppable() const override { return false; }

Q_SIGNALS:
    void done(const QString& key, const QString& sample, const QString& error);

protected:
    void run() override;

private:
    QString key_;
    QString model_;
};

}  // namespace rozodid
