// Command-line parsing. Every option is documented in usageText(); numbers are checked for
// their range so a typo cannot start a server without limits.
#include "options.h"

#include <cstdlib>

#include "size_limits.h"

namespace kestd {
namespace {

// Parses a base-10 integer into [lo, hi] inclusive; the whole string must be consumed. For example
// "12x" stops at 'x' and fails, and an overflow sets errno (ERANGE) and fails. The empty check is
// needed because strtoll("") returns 0 with end at the terminator, which would pass.
bool toInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "32M", "65536", "1G": a byte count.
bool toBytes(const std::string& s, int64_t& out) {
    if (s.empty())
        return false;
    // Suffixes are powers of 1024, case-insensitive, with only one letter at the end. For example
    // "32M" gives digits "32" and mult 1048576, so out = 33554432.
    int64_t mult = 1;
    std::string digits = s;
    char last = s.back();
    if (last == 'K' || last == 'k')
        mult = 1024;
    if (last == 'M' || last == 'm')
        mult = 1024 * 1024;
    if (last == 'G' || last == 'g')
        mult = 1024 * 1024 * 1024;
    if (mult != 1)
        digits.pop_back();
    int64_t v;
    // The digits must be at least 1, so "0" and "0K" fail. The product is checked against
    // INT32_MAX: "1G" = 1073741824 passes, while "2G" = 2147483648 fails. v ≤ INT32_MAX times 2^30
    // cannot overflow int64.
    if (!toInt(digits, 1, INT32_MAX, v) || v * mult > INT32_MAX)
        return false;
    out = v * mult;
    return true;
}

}  // namespace

// The fixed-limit figures are built from the constants in size_limits.h through n, so the help
// text follows any change to those constants.
std::string usageText() {
    using namespace limits;
    const auto n = [](size_t v) { return std::to_string(v); };
    return R"(kestd: the KestDB CRM server.

Usage:
  kestd [options]              serve kestcrm clients
  kestd backup FILE [--db PATH]
                               write a consistent copy of the SQLite database to FILE
                               (for PostgreSQL use pg_dump)
  kestd purge [--db PATH | --pg URL] [--keep-deleted-days N] [--keep-history-days N]
                               remove now what the retention times let go, then end

Options:
  --listen ADDR:PORT     address and port to listen on (default 127.0.0.1:8001;
                         0.0.0.0:8001 serves the office network, port 0 picks a free port)
  --db PATH              SQLite database file (default kestd.db in the current folder);
                         created with its schema and the account ADMIN / PLOVK when missing
  --pg URL               use PostgreSQL instead, e.g. postgresql://user@host/kestdb
                         (several kestd processes may share one database)
  --company NAME         company name sent to clients at login (default KestDB)
  --accept-version N     client version accepted at login (default 10)
  --max-body BYTES       largest request body, pictures included (default 32M; K/M/G allowed)
  --max-sessions N       most clients served at once (default 64)
  --idle-timeout SEC     close a session silent this long (default 300, at least 31)
  --hash-cost COST       argon2id cost for new passwords, and for an account's stored one
                         at its next login: interactive (default, 64 MiB),
                         moderate (256 MiB), or min (tests only); also KEST_HASH_COST
  --max-hashes N         most password hashes computed at once (default 2)
  --login-delay-ms MS    first wait after a failed login, counted per address and per
                         account, doubling per further failure (default 250); the attempts
                         of one address are checked one at a time
  --login-delay-cap-ms MS  longest such wait (default 10000)
  --max-report-rows N    most rows of one report (default 100000)
  --login-timeout SEC    close a connection that has not logged in this long after it
                         opened or logged out (default 10, 1 to 300)
  --max-per-address N    most connections from one address, logged in or not (default:
                         --max-sessions, so an office behind one NAT address or a terminal
                         server is bounded by the sessions alone)
  --max-prelogin-per-address N
                         most connections from one address logging in at once (default 4);
                         with --login-timeout this bounds what a client can hold without an
                         account; further connections wait their turn
  --max-waiting-per-address N
                         most connections from one address waiting for such a turn
                         (default 16); each waits at most --login-timeout from its connect
  --send-timeout SEC     end a session whose client takes no reply bytes this long
                         (default 30; also the wait for each reply chunk's acknowledgement)
  --log-lines-per-minute N
                         refusal and connection lines about one address, as a burst and
                         per minute; the rest are counted and the count is logged with the
                         next line (default 60, 0 = no limit)
  --tls-cert FILE        PEM certificate (chain) for TLS; with --tls-key, clients may connect
                         in TLS 1.3 (1.2 at the least) on the same port as in clear
  --tls-key FILE         its PEM private key
  --require-tls          refuse clients that connect in clear (needs --tls-cert)
  --keep-deleted-days N  days a deleted customer stays in the recycle bin, with its pictures
                         and events, before kestd removes it (default 30; 0 = a delete
                         removes it at once)
  --keep-history-days N  days of change history kept (default 0 = keep all of it)
  --demo N               seed N demo customers with categories, employees (password DEMO) and
                         events when the database holds no customers yet, then serve
  --demo-events N        with --demo: N events per customer, spread over the last year
                         (default: 0 to 2 in the 90 days after each customer's creation)
  --help                 this text

Fixed limits (bytes as CP950 on the wire; a request with a longer text is refused):
  customer number )" +
           n(kCustomerNumberBytes) + ", name " + n(kCustomerNameBytes) + ", address " +
           n(kCustomerAddressBytes) + ", telephone " + n(kCustomerTelBytes) + ", fax " +
           n(kCustomerFaxBytes) + R"(,
  notes )" +
           n(kCustomerNotesBytes) + "; employee number " + n(kEmployeeNumberBytes) + ", name " +
           n(kEmployeeNameBytes) + ", password " + n(kPasswordBytes) + R"(;
  category name )" +
           n(kCategoryNameBytes) + ", picture name " + n(kPictureNameBytes) + ", event title " +
           n(kEventTitleBytes) + ", event text " + n(kEventDescriptionBytes) + R"(;
  condition of a search or report )" +
           n(kConditionBytes) + R"(;
  request body before login )" +
           n(kPreLoginBodyBytes) + R"( (a longer one ends the connection);
  a reply that lists rows stops before )" +
           n(kReplyByteBudget) + R"( bytes (logged when it does).

Logs go to standard error: one line per session start and end and per refused request;
control characters in them are escaped. SIGINT or SIGTERM stops the server cleanly.
)";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    // Read before the arguments, so a later --hash-cost overrides it. A value parseHashCost
    // rejects is ignored without an error.
    if (const char* env = getenv("KEST_HASH_COST")) {
        if (auto c = parseHashCost(env))
            o.config.hashCost = *c;
    }
    size_t i = 0;
    // A sub-command is recognized only as the first argument. "backup" then needs a FILE that does
    // not begin with "--", so "kestd backup --db x" is refused.
    if (!args.empty() && args[0] == "backup") {
        if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
            o.error = "backup needs a FILE";
            return o;
        }
        o.backupFile = args[1];
        i = 2;
    } else if (!args.empty() && args[0] == "purge") {
        o.purge = true;
        i = 1;
    }
    // A repeated option is parsed again and the last value wins.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These two are the only arguments that take no value; every other argument consumes the
        // next one.
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--require-tls") {
            o.config.requireTls = true;
            continue;
        }
        // A trailing argument without a value: "--db" at the end gives "--db needs a value", and
        // "foo" at the end gives "unknown argument foo".
        if (i + 1 >= args.size()) {
            o.error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a;
            return o;
        }
        // The value is taken as it stands, even if it starts with "--". So "--db --listen" sets
        // dbPath to "--listen", and a stray word such as "foo bar" consumes "bar" and then fails
        // as "unknown option foo".
        const std::string& v = args[++i];
        int64_t n = 0;
        // On a bad value the field is still assigned (n stays 0 when toInt fails), but the error
        // return at the end of the iteration keeps main from using it.
        if (a == "--listen") {
            if (v.find(':') == std::string::npos)
                o.error = "--listen needs ADDR:PORT";
            o.config.listen = v;
        } else if (a == "--db") {
            o.config.dbPath = v;
        } else if (a == "--pg") {
            o.config.pgUrl = v;
        } else if (a == "--company") {
            o.config.company = v;
        } else if (a == "--accept-version") {
            if (!toInt(v, INT32_MIN, INT32_MAX, n))
                o.error = "bad --accept-version";
            o.config.acceptVersion = static_cast<int32_t>(n);
        } else if (a == "--max-body") {
            // The lower bound of 1024 is checked after the suffix is applied, so "1K" passes and
            // "1023" fails.
            if (!toBytes(v, n) || n < 1024)
                o.error = "bad --max-body (at least 1K)";
            o.config.maxBody = static_cast<size_t>(n);
        } else if (a == "--max-sessions") {
            if (!toInt(v, 1, 100000, n))
                o.error = "bad --max-sessions";
            o.config.maxSessions = static_cast<int>(n);
        } else if (a == "--idle-timeout") {
            // Longer than the client's 30-second message check, or every idle client is cut.
            if (!toInt(v, 31, 86400 * 7, n))
                o.error = "bad --idle-timeout (31 to 604800)";
            o.config.idleTimeoutSeconds = static_cast<int>(n);
        } else if (a == "--hash-cost") {
            auto c = parseHashCost(v);
            if (!c)
                o.error = "bad --hash-cost (moderate, interactive or min)";
            else
                o.config.hashCost = *c;
        } else if (a == "--max-hashes") {
            // The upper bound of 256 caps how many hashes run at once; the per-hash memory is set
            // by --hash-cost.
            if (!toInt(v, 1, 256, n))
                o.error = "bad --max-hashes";
            o.config.maxConcurrentHashes = static_cast<int>(n);
        } else if (a == "--login-delay-ms") {
            // Zero is allowed here, unlike most counts, and the delay cap has the same range.
            // Nothing here checks that the first delay is at most the cap.
            if (!toInt(v, 0, 600000, n))
                o.error = "bad --login-delay-ms";
            o.config.loginDelayMs = static_cast<int>(n);
        } else if (a == "--login-delay-cap-ms") {
            if (!toInt(v, 0, 600000, n))
                o.error = "bad --login-delay-cap-ms";
            o.config.loginDelayCapMs = static_cast<int>(n);
        } else if (a == "--max-report-rows") {
            if (!toInt(v, 1, 10000000, n))
                o.error = "bad --max-report-rows";
            o.config.maxReportRows = static_cast<size_t>(n);
        } else if (a == "--login-timeout") {
            if (!toInt(v, 1, 300, n))
                o.error = "bad --login-timeout (1 to 300)";
            o.config.loginTimeoutSeconds = static_cast<int>(n);
        } else if (a == "--max-per-address") {
            if (!toInt(v, 1, 100000, n))
                o.error = "bad --max-per-address";
            o.config.maxPerAddress = static_cast<int>(n);
        } else if (a == "--max-prelogin-per-address") {
            if (!toInt(v, 1, 100000, n))
                o.error = "bad --max-prelogin-per-address";
            o.config.maxPreLoginPerAddress = static_cast<int>(n);
        } else if (a == "--max-waiting-per-address") {
            // Zero is allowed, while --max-prelogin-per-address must be at least 1.
            if (!toInt(v, 0, 100000, n))
                o.error = "bad --max-waiting-per-address";
            o.config.maxWaitingPerAddress = static_cast<int>(n);
        } else if (a == "--tls-cert") {
            o.config.tlsCert = v;
        } else if (a == "--tls-key") {
            o.config.tlsKey = v;
        } else if (a == "--send-timeout") {
            if (!toInt(v, 1, 3600, n))
                o.error = "bad --send-timeout (1 to 3600)";
            o.config.sendTimeoutSeconds = static_cast<int>(n);
        } else if (a == "--log-lines-per-minute") {
            // Zero is passed on as the LogLimiter rate, where it means no limit.
            if (!toInt(v, 0, 1000000, n))
                o.error = "bad --log-lines-per-minute";
            o.config.logLinesPerMinute = static_cast<int>(n);
        } else if (a == "--keep-deleted-days") {
            if (!toInt(v, 0, 36500, n))
                o.error = "bad --keep-deleted-days (0 to 36500)";
            o.config.keepDeletedDays = static_cast<int>(n);
        } else if (a == "--keep-history-days") {
            if (!toInt(v, 0, 36500, n))
                o.error = "bad --keep-history-days (0 to 36500)";
            o.config.keepHistoryDays = static_cast<int>(n);
        } else if (a == "--demo") {
            // demoCustomers is int64 and must be at least 1, because main seeds only when it is
            // above 0.
            if (!toInt(v, 1, 20000000, n))
                o.error = "bad --demo";
            o.demoCustomers = n;
        } else if (a == "--demo-events") {
            // Zero is allowed; the default of -1 in Options is reachable only by leaving the
            // option out.
            if (!toInt(v, 0, 1000, n))
                o.error = "bad --demo-events";
            o.demoEvents = static_cast<int>(n);
        } else {
            o.error = "unknown option " + a;
        }
        // The first error ends parsing, so later arguments, including a later --help, are never
        // read.
        if (!o.error.empty())
            return o;
    }
    // Checked after the loop, so the order of the TLS options does not matter. It is reached only
    // when no earlier error returned.
    if (o.config.tlsCert.empty() != o.config.tlsKey.empty())
        o.error = "--tls-cert and --tls-key go together";
    else if (o.config.requireTls && o.config.tlsCert.empty())
        o.error = "--require-tls needs --tls-cert and --tls-key";
    return o;
}

}  // namespace kestd
