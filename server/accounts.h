// Password hashing and login throttling. Passwords are stored only as argon2id strings
// (libsodium crypto_pwhash_str, which carries its own cost and salt, so a hash made at any cost
// verifies later). At most `maxConcurrent` hashes run at once so a burst of logins cannot eat
// the office server's memory. Failed logins are slowed per peer address and per account (see
// LoginThrottle).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestd {

enum class HashCost {
    Interactive,  // libsodium's INTERACTIVE limits: the default, and the floor for real use
    Moderate,     // MODERATE: about four times the memory and time of INTERACTIVE
    Minimum,      // MIN limits: tests only (select with --hash-cost min or KEST_HASH_COST=min)
};
// "interactive", "moderate", "min"; none for anything else.
std::optional<HashCost> parseHashCost(std::string_view text);

class PasswordHasher {
  public:
    explicit PasswordHasher(HashCost cost, int maxConcurrent);
    // An argon2id string for the password; empty on failure (out of memory).
    std::string hash(std::string_view password);
    bool verify(const std::string& stored, std::string_view password);
    // True when `stored` was made at another cost than this hasher's, or by another algorithm
    // (or cannot be read): a successful login then stores the password hashed anew.
    bool needsRehash(const std::string& stored) const;

  private:
    void acquire();
    void release();

    HashCost cost_;
    int maxConcurrent_;
    int running_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
};

// What a login for an unknown employee number is checked against, so that its wrong password
// costs what a known number's does. A wrong password costs one argon2id check at the cost of the
// hash it is checked against, and a known number is checked against its own hash, made at the
// --hash-cost of the day its password was set (a successful login brings it to today's cost).
// Hashing an unknown number's password at today's cost would answer faster or slower than every
// account still at another cost, and so name those accounts. Checking it against a randomly
// chosen account at each try would make one unknown number's answers vary from try to try while a
// known number's stay put. So an unknown number is checked against the stored hash of the account
// that a keyed hash of the typed number names: each unknown number keeps one cost, try after try,
// and over many numbers the costs come in the proportions the accounts have, so neither one
// number's answers nor many numbers' tell which numbers exist. The key is drawn at the start
// (where a real account's cost moves too, at its next login); the check's result is never used.
// The hashes are read again after `refresh`, or at the next login once invalidate() was called.
class LoginDecoys {
  public:
    using Clock = std::chrono::steady_clock;
    using Loader = std::function<std::vector<std::string>()>;
    explicit LoginDecoys(std::chrono::seconds refresh = std::chrono::seconds(60));
    // Every login calls this, for a known number or not, so both pay for the reading alike:
    // reads the accounts' hashes through `load` when they are older than the refresh interval.
    void refresh(const Loader& load);
    // The stored hash to check `typed` against; empty when there are no accounts.
    std::string pick(const std::string& typed);
    // An account's hash changed (a new account, a new password, a login that rehashed).
    void invalidate();

  private:
    std::chrono::seconds refresh_;
    std::mutex mutex_;
    std::vector<std::string> hashes_;
    Clock::time_point loaded_{};
    bool fresh_ = false;
    unsigned char key_[16] = {};
};

// Slows down password guessing. Failures are counted per peer address and per target account
// (the employee number as typed, whether or not such an employee exists, so the answer time
// does not tell which numbers exist); an attempt waits until both the address and the account are
// past their gap, which doubles per failure up to a cap. An address has one attempt in the
// throttle at a time: attempts that arrive together wait their turn and each sees the failures
// of the ones before it. A success clears only that account's count; an address's count is
// forgotten after `forget` without failures. stop() wakes every waiting attempt and refuses it.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    LoginThrottle(std::chrono::milliseconds base, std::chrono::milliseconds cap,
                  std::chrono::minutes forget = std::chrono::minutes(15))
        : base_(base), cap_(cap), forget_(forget) {}

    // One attempt's turn. Holds the address's turn until it ends; report the outcome with
    // failed() or succeeded() (an attempt ended without either counts as neither).
    class Turn {
      public:
        Turn(Turn&& o) noexcept
            : t_(o.t_), address_(std::move(o.address_)), account_(std::move(o.account_)) {
            o.t_ = nullptr;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();
        // False when the throttle was stopped while the attempt waited: refuse it.
        bool granted() const { return t_ != nullptr; }
        void failed();
        void succeeded();

      private:
        friend class LoginThrottle;
        Turn(LoginThrottle* t, std::string address, std::string account)
            : t_(t), address_(std::move(address)), account_(std::move(account)) {}
        LoginThrottle* t_;
        std::string address_, account_;
    };

    // Waits for the address's turn and for the moment the attempt may be checked.
    Turn take(const std::string& address, const std::string& account);
    void stop();
    int addressFailures(const std::string& address);
    int accountFailures(const std::string& account);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point next{};  // no attempt is checked before this
        Clock::time_point last{};  // the last failure
        bool busy = false;         // addresses: an attempt holds the turn
    };
    std::chrono::milliseconds delayFor(int failures) const;
    Entry& entry(std::map<std::string, Entry>& table, const std::string& key,
                 Clock::time_point now);
    // The account's counter: one of kAccountSlots, chosen by a keyed hash of the typed number
    // (a key drawn at start, so nobody can pick two numbers that share one). Memory stays
    // fixed however many numbers are tried; numbers that share a slot share their delay.
    Entry& accountEntry(const std::string& account, Clock::time_point now);
    static constexpr size_t kAccountSlots = 16384;
    void finish(const std::string& address, const std::string& account, int outcome);

    std::chrono::milliseconds base_, cap_;
    std::chrono::minutes forget_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::map<std::string, Entry> addresses_;
    std::vector<Entry> accounts_ = std::vector<Entry>(kAccountSlots);
    unsigned char slotKey_[16] = {};
    bool keyed_ = false;
};

}  // namespace kestd
