// argon2id through libsodium and the per-address login throttle.
#include "accounts.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kestd {

// Only the exact lowercase spellings are accepted, so "Interactive" or " min" give none and the
// caller decides what follows.
std::optional<HashCost> parseHashCost(std::string_view text) {
    if (text == "interactive")
        return HashCost::Interactive;
    if (text == "moderate")
        return HashCost::Moderate;
    if (text == "min")
        return HashCost::Minimum;
    return std::nullopt;
}

namespace {

// MODERATE is the starting value and stays for HashCost::Moderate; only Interactive and Minimum
// overwrite both limits.
void costOf(HashCost cost, unsigned long long& ops, size_t& mem) {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
    if (cost == HashCost::Interactive) {
        ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    } else if (cost == HashCost::Minimum) {
        ops = crypto_pwhash_OPSLIMIT_MIN;
        mem = crypto_pwhash_MEMLIMIT_MIN;
    }
}

}  // namespace

// A maxConcurrent below 1 becomes 1, so acquire() always has a slot to wait for. sodium_init
// returns 1 when the library is already initialised, so only a negative result throws.
PasswordHasher::PasswordHasher(HashCost cost, int maxConcurrent)
    : cost_(cost), maxConcurrent_(maxConcurrent < 1 ? 1 : maxConcurrent) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

// A counting gate: it waits under mutex_ until fewer than maxConcurrent_ hashes run, then takes a
// slot. Each acquire in hash() and verify() is followed by one release.
void PasswordHasher::acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return running_ < maxConcurrent_; });
    ++running_;
}

void PasswordHasher::release() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    cv_.notify_one();
}

// The limits are looked up before the gate, so only the argon2id call holds a slot. A nonzero rc
// (out of memory) gives an empty string.
std::string PasswordHasher::hash(std::string_view password) {
    unsigned long long ops;
    size_t mem;
    costOf(cost_, ops, mem);
    char out[crypto_pwhash_STRBYTES];
    acquire();
    int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                                   crypto_pwhash_ALG_ARGON2ID13);
    release();
    return rc == 0 ? std::string(out) : std::string();
}

// crypto_pwhash_str_verify reads a NUL-terminated string, so the zeroed buffer holds at most
// STRBYTES-1 characters and its terminator. Empty or longer values fail without taking a slot.
bool PasswordHasher::verify(const std::string& stored, std::string_view password) {
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    stored.copy(buf, stored.size());
    acquire();
    int rc = crypto_pwhash_str_verify(buf, password.data(), password.size());
    release();
    return rc == 0;
}

// Reads only the string, so it takes no slot. An empty, overlong or differently prefixed value
// counts as needing a rehash. crypto_pwhash_str_needs_rehash gives 1 for other limits and -1 for
// an unreadable string, and both are nonzero.
bool PasswordHasher::needsRehash(const std::string& stored) const {
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES ||
        stored.rfind(crypto_pwhash_STRPREFIX, 0) != 0)
        return true;
    char buf[crypto_pwhash_STRBYTES] = {};
    stored.copy(buf, stored.size());
    unsigned long long ops;
    size_t mem;
    costOf(cost_, ops, mem);
    return crypto_pwhash_str_needs_rehash(buf, ops, mem) != 0;
}

LoginDecoys::LoginDecoys(std::chrono::seconds refresh) : refresh_(refresh) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    static_assert(sizeof key_ == crypto_shorthash_KEYBYTES);
    randombytes_buf(key_, sizeof key_);
}

// load runs while mutex_ is held, so logins that arrive during a reload wait for it instead of
// loading a second time. A reload happens when nothing has been loaded yet, after invalidate(), or
// once refresh_ has passed.
void LoginDecoys::refresh(const Loader& load) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (fresh_ && now - loaded_ < refresh_)
        return;
    hashes_ = load();
    loaded_ = now;
    fresh_ = true;
}

// The keyed shorthash is folded big-endian into 64 bits and reduced modulo the count. The same
// typed text therefore picks the same index until the list changes length.
std::string LoginDecoys::pick(const std::string& typed) {
    std::lock_guard lock(mutex_);
    if (hashes_.empty())
        return {};
    unsigned char h[crypto_shorthash_BYTES];
    crypto_shorthash(h, reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), key_);
    uint64_t v = 0;
    for (unsigned char b : h)
        v = (v << 8) | b;
    return hashes_[v % hashes_.size()];
}

void LoginDecoys::invalidate() {
    std::lock_guard lock(mutex_);
    fresh_ = false;
}

// Doubles base_ once for each failure after the first, and stops as soon as cap_ is reached, so
// large counts cannot overflow. Example with a 500 ms base and an 8 s cap: 1 failure gives 500 ms,
// 3 give 2 s, 6 give 8 s.
std::chrono::milliseconds LoginThrottle::delayFor(int failures) const {
    if (failures <= 0)
        return std::chrono::milliseconds(0);
    auto d = base_;
    for (int i = 1; i < failures && d < cap_; ++i)
        d *= 2;
    return d < cap_ ? d : cap_;
}

// Callers hold mutex_. A sweep runs only when a new key would join a table of 4096 or more. A
// known key whose failures are older than forget_ is kept, but its count drops to zero.
LoginThrottle::Entry& LoginThrottle::entry(std::map<std::string, Entry>& table,
                                           const std::string& key, Clock::time_point now) {
    if (table.size() >= 4096 && table.find(key) == table.end()) {
        // Forget the quiet keys, so guessing at made-up numbers cannot grow the table for good.
        for (auto it = table.begin(); it != table.end();) {
            const Entry& e = it->second;
            if (!e.busy && e.next <= now && now - e.last > forget_)
                it = table.erase(it);
            else
                ++it;
        }
    }
    Entry& e = table[key];
    if (e.failures && !e.busy && e.next <= now && now - e.last > forget_)
        e.failures = 0;
    return e;
}

LoginThrottle::Entry& LoginThrottle::accountEntry(const std::string& account,
                                                  Clock::time_point now) {
    if (!keyed_) {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        randombytes_buf(slotKey_, sizeof slotKey_);
        keyed_ = true;
    }
    static_assert(sizeof slotKey_ == crypto_shorthash_KEYBYTES);
    unsigned char h[crypto_shorthash_BYTES];
    crypto_shorthash(h, reinterpret_cast<const unsigned char*>(account.data()), account.size(),
                     slotKey_);
    uint64_t v = 0;
    for (unsigned char b : h)
        v = (v << 8) | b;
    Entry& e = accounts_[v % kAccountSlots];
    if (e.failures && !e.busy && e.next <= now && now - e.last > forget_)
        e.failures = 0;
    return e;
}

// The wait predicate itself creates the address entry, and only one attempt per address gets past
// it to set busy. acc.next is moved forward before the second wait. If stop() comes during either
// wait, the turn is refused, and after the second wait the address is freed.
LoginThrottle::Turn LoginThrottle::take(const std::string& address, const std::string& account) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stopped_ || !entry(addresses_, address, Clock::now()).busy; });
    if (stopped_)
        return Turn(nullptr, {}, {});
    auto now = Clock::now();
    Entry& a = entry(addresses_, address, now);
    a.busy = true;
    Entry& acc = accountEntry(account, now);
    // Example: the address's next is 2 s away and the account's 5 s, so the attempt waits 5 s.
    // With 3 earlier account failures and a 500 ms base, the account's next attempt from any
    // address waits until 2 s after that.
    auto slot = std::max({now, a.next, acc.next});
    // Attempts at one account from several addresses queue one gap apart.
    if (acc.failures)
        acc.next = slot + delayFor(acc.failures);
    cv_.wait_until(lock, slot, [&] { return stopped_; });
    if (stopped_) {
        addresses_[address].busy = false;
        cv_.notify_all();
        return Turn(nullptr, {}, {});
    }
    return Turn(this, address, account);
}

// outcome: 1 success, -1 failure, 0 neither.
void LoginThrottle::finish(const std::string& address, const std::string& account, int outcome) {
    {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        // Every outcome frees the address's turn. A failure counts against both the address and
        // the account slot, and moves their next to no earlier than now plus the new gap. A
        // success resets only the account slot.
        Entry& a = addresses_[address];
        a.busy = false;
        if (outcome < 0) {
            for (Entry* e : {&a, &accountEntry(account, now)}) {
                ++e->failures;
                e->last = now;
                e->next = std::max(e->next, now + delayFor(e->failures));
            }
        } else if (outcome > 0) {
            accountEntry(account, now) = Entry{};
        }
    }
    cv_.notify_all();
}

LoginThrottle::Turn::~Turn() {
    if (t_)
        t_->finish(address_, account_, 0);
}

// Clearing t_ leaves the destructor nothing to do, so the outcome is counted once. A refused or
// moved-from turn does nothing here.
void LoginThrottle::Turn::failed() {
    if (t_)
        t_->finish(address_, account_, -1);
    t_ = nullptr;
}

void LoginThrottle::Turn::succeeded() {
    if (t_)
        t_->finish(address_, account_, 1);
    t_ = nullptr;
}

void LoginThrottle::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

int LoginThrottle::addressFailures(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = addresses_.find(address);
    return it == addresses_.end() ? 0 : it->second.failures;
}

int LoginThrottle::accountFailures(const std::string& account) {
    std::lock_guard lock(mutex_);
    return accountEntry(account, Clock::now()).failures;
}

}  // namespace kestd
