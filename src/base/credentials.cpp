#include "base/credentials.h"

#include "base/log.h"

#include <QEventLoop>
#include <QTimer>
#include <map>
#include <qt6keychain/keychain.h>

namespace rozodid {

namespace {

const QString SERVICE = QStringLiteral("Rozodid");
// A store that has not answered by then is taken as hung.
constexpr int JOB_TIMEOUT_MS = 10000;

class KeychainCredentialStore : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& name) override {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(SERVICE);
        job->setKey(QString::fromStdString(name));
        if (!run(job)) return std::nullopt;
        if (job->error() == QKeychain::NoError) return known_[name] = job->textData().toStdString();
        if (job->error() == QKeychain::EntryNotFound)
            known_[name] = std::nullopt;
        else
            report(*job);
        return std::nullopt;
    }

    bool write(const std::string& name, const std::string& value) override {
        // Every settings save hands the keys over; the store is asked only for a change.
        if (const auto it = known_.find(name); it != known_.end() && it->second == value) return true;
        auto job = std::make_unique<QKeychain::WritePasswordJob>(SERVICE);
        job->setKey(QString::fromStdString(name));
        job->setTextData(QString::fromStdString(value));
        if (!run(job)) return false;
        if (job->error() == QKeychain::NoError) {
            known_[name] = value;
            return true;
        }
        known_.erase(name);
        report(*job);
        return false;
    }

    bool remove(const std::string& name) override {
        if (const auto it = known_.find(name); it != known_.end() && !it->second) return true;
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(SERVICE);
        job->setKey(QString::fromStdString(name));
        if (!run(job)) return false;
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            known_[name] = std::nullopt;
            return true;
        }
        known_.erase(name);
        report(*job);
        return false;
    }

private:
    // Runs the job to its end on a local event loop (user input held back, so
    // no other action starts meanwhile). False when the store is known to be
    // gone or did not answer in time; a job still running then is released
    // and deletes itself whenever it ends.
    template <class J>
    bool run(std::unique_ptr<J>& job) {
        if (gone_) return false;
        job->setAutoDelete(false);
        bool done = false;
        QEventLoop loop;
        QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(JOB_TIMEOUT_MS, &loop, &QEventLoop::quit);
        job->start();
        if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (done) return true;
        // Asking again at every save would freeze the window each time.
        gone_ = true;
        log_warning("자격 증명 저장소가 응답하지 않음: %s", job->key());
        job->setAutoDelete(true);
        job.release();
        return false;
    }

    void report(const QKeychain::Job& job) {
        // A store that is not there will not appear during this run.
        if (job.error() == QKeychain::NoBackendAvailable) gone_ = true;
        // The same failure at every save would only fill the log.
        const QString text = job.errorString();
        if (text == last_error_) return;
        last_error_ = text;
        log_warning("자격 증명 저장소 오류: %s (%s)", text, job.key());
    }

    bool gone_ = false;
    QString last_error_;
    // What this run last read from or wrote to the store (nullopt: no entry).
    std::map<std::string, std::optional<std::string>> known_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return std::make_unique<KeychainCredentialStore>();
}

std::optional<std::string> MemoryCredentialStore::read(const std::string& name) {
    if (!reachable) return std::nullopt;
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool MemoryCredentialStore::write(const std::string& name, const std::string& value) {
    if (!reachable) return false;
    values_[name] = value;
    return true;
}

bool MemoryCredentialStore::remove(const std::string& name) {
    if (!reachable) return false;
    values_.erase(name);
    return true;
}

}  // namespace rozodid
