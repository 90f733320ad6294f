#include "accounts.hpp"

#include <sodium.h>

#include "text.hpp"

namespace ql {

bool init_crypto() { return sodium_init() >= 0; }

std::optional<std::string> hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(out);
}

bool verify_password(const std::string& hash, const std::string& password) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void LoginGrants::grant(std::int64_t user_id) {
    std::lock_guard lock(mu_);
    granted_[user_id] = std::chrono::steady_clock::now();
}

bool LoginGrants::holds(std::int64_t user_id) {
    std::lock_guard lock(mu_);
    auto it = granted_.find(user_id);
    if (it == granted_.end()) return false;
    if (std::chrono::steady_clock::now() - it->second > lifetime_) {
        granted_.erase(it);
        return false;
    }
    return true;
}

std::string normalize_email(const std::string& email) { return lower_ascii(trim(email)); }

}  // namespace ql
