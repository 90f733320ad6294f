#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ql {

// Initialises libsodium; false when it cannot be used.
bool init_crypto();

// Argon2id hash in libsodium's self-describing text form; nothing on failure.
std::optional<std::string> hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

// The pages sign in with a login call and then store the identity in two
// separate calls that carry no credential. This remembers which accounts have
// just proved their password, so that only those may become the identity.
class LoginGrants {
public:
    explicit LoginGrants(std::chrono::seconds lifetime = std::chrono::minutes(10))
        : lifetime_(lifetime) {}
    void grant(std::int64_t user_id);
    bool holds(std::int64_t user_id);

private:
    std::chrono::seconds lifetime_;
    std::mutex mu_;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> granted_;
};

std::string normalize_email(const std::string& email);

}  // namespace ql
