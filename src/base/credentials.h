// The credential store for the two API keys (Secret Service / KWallet on
// Linux, Credential Manager on Windows, Keychain on macOS through QtKeychain).
// Calls block until the store answers; GUI thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace rozodid {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored value; nothing when absent or when the store cannot be reached.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // False when the store cannot be reached.
    virtual bool write(const std::string& name, const std::string& value) = 0;
    // Removing an absent entry succeeds.
    virtual bool remove(const std::string& name) = 0;
};

// The platform's store, filed under the service name "Rozodid".
std::unique_ptr<CredentialStore> make_system_credential_store();

// Keeps keys in memory only (tests; and the fallback when no store is reachable).
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& name) override;
    bool write(const std::string& name, const std::string& value) override;
    bool remove(const std::string& name) override;
    bool reachable = true;  // false: behaves like an unreachable store

private:
    std::map<std::string, std::string> values_;
};

}  // namespace rozodid
