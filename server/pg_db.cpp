// PgDb: kestd's PostgreSQL backend over libpq. Parameters go in binary form with explicit types
// (int8, text, bytea; NULL untyped); rows come back in text form and are turned into SqlValue by
// column type. See pg_db.h for the invariants.
#include "pg_db.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace kestd {

namespace {

// Type oids of the built-in types (pg_type.h is a server header, so they are spelled here).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kOidOid = 26;
constexpr Oid kNumericOid = 1700;

// The deleter lets every PGresult held in a Result be cleared on each path out, throws included.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Prefers the result's message and falls back to the connection's when r is null; trailing
// newlines and spaces are trimmed. SQLSTATE 23505 is PostgreSQL's unique_violation. With a null r
// there is no SQLSTATE, so uniqueViolation stays false.
SqlError errorFrom(const PGresult* r, PGconn* conn, const std::string& context) {
    std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) {
        msg.pop_back();
    }
    if (msg.empty()) {
        msg = "PostgreSQL error";
    }
    SqlError e(context.empty() ? msg : msg + " in: " + context);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    e.uniqueViolation = state && std::strcmp(state, "23505") == 0;
    return e;
}

// Installed as the notice processor so server NOTICE and WARNING messages are dropped instead of
// libpq printing them.
void noticeIgnored(void*, const char*) {}

// Binary parameters for PQexecParams; the arrays stay valid while the object lives.
class Params {
  public:
    // Every parameter is sent in binary format (formats_ all 1). values_ points into ints_ and
    // into the caller's strings and blobs, so params must outlive this object. ints_ is sized
    // before any pointer is taken and never resized afterwards.
    explicit Params(const std::vector<SqlValue>& params) {
        size_t n = params.size();
        types_.resize(n);
        values_.resize(n);
        lengths_.resize(n);
        formats_.assign(n, 1);
        ints_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const SqlValue& v = params[i];
            if (const auto* x = std::get_if<int64_t>(&v)) {
                // Converted to unsigned so the shifts are well defined for negatives. The bytes go
                // out big-endian, as int8's binary form requires: 1 becomes 00 00 00 00 00 00 00
                // 01, and -1 becomes eight 0xFF.
                auto u = static_cast<uint64_t>(*x);
                for (int b = 0; b < 8; ++b) {
                    ints_[i][b] = static_cast<char>(u >> (56 - 8 * b));
                }
                types_[i] = kInt8Oid;
                values_[i] = ints_[i].data();
                lengths_[i] = 8;
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                // A text value in binary format is its raw bytes, and the explicit length means no
                // terminator is needed.
                types_[i] = kTextOid;
                values_[i] = s->data();
                lengths_[i] = static_cast<int>(s->size());
            } else if (const auto* b = std::get_if<Blob>(&v)) {
                types_[i] = kByteaOid;
                // A zero-length value must still be non-NULL.
                values_[i] = b->bytes.empty() ? "" : reinterpret_cast<const char*>(b->bytes.data());
                lengths_[i] = static_cast<int>(b->bytes.size());
            } else {
                types_[i] = 0;  // NULL: let the server infer the type from its use
                values_[i] = nullptr;
                lengths_[i] = 0;
            }
        }
    }
    int count() const { return static_cast<int>(types_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

  private:
    std::vector<Oid> types_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
    std::vector<std::array<char, 8>> ints_;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Results come in text format, where bytea arrives as "\x" followed by hex pairs; for example
// \x4142 decodes to bytes 0x41 0x42. Any non-hex digit throws.
Blob decodeBytea(const char* text, int len) {
    Blob b;
    if (len >= 2 && text[0] == '\\' && text[1] == 'x') {
        b.bytes.reserve((len - 2) / 2);
        for (int i = 2; i + 1 < len; i += 2) {
            int hi = hexDigit(text[i]);
            int lo = hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) {
                throw SqlError("malformed bytea value");
            }
            b.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return b;
    }
    // The older escape format (bytea_output = escape).
    size_t n = 0;
    // PQunescapeBytea allocates the output; it is copied into the Blob, then released with
    // PQfreemem.
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
    if (!raw) {
        throw SqlError("malformed bytea value");
    }
    b.bytes.assign(raw, raw + n);
    PQfreemem(raw);
    return b;
}

// The column's type oid picks the SqlValue kind, since every query asks for text results.
SqlValue cellValue(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) {
        return std::monostate{};
    }
    const char* text = PQgetvalue(r, row, col);
    int len = PQgetlength(r, row, col);
    Oid type = PQftype(r, col);
    switch (type) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid:
        case kNumericOid: {
            int64_t v = 0;
            // The whole text must parse: "12.5" stops at '.' and "99999999999999999999" overflows,
            // so both fall back to the string form.
            auto [end, ec] = std::from_chars(text, text + len, v);
            if (ec == std::errc() && end == text + len) {
                return v;
            }
            return std::string(text, len);  // a fraction or a number beyond int64
        }
        case kBoolOid:
            // PostgreSQL's text form of bool is "t" or "f", giving 1 or 0.
            return int64_t{len > 0 && text[0] == 't'};
        case kByteaOid:
            return decodeBytea(text, len);
        default:
            return std::string(text, len);
    }
}

// A command result such as an UPDATE without RETURNING has no tuples, and yields an empty vector.
std::vector<SqlRow> toRows(const PGresult* r) {
    std::vector<SqlRow> rows;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        return rows;
    }
    int nRows = PQntuples(r);
    int nCols = PQnfields(r);
    rows.reserve(nRows);
    for (int i = 0; i < nRows; ++i) {
        SqlRow row;
        row.reserve(nCols);
        for (int c = 0; c < nCols; ++c) {
            row.push_back(cellValue(r, i, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool resultOk(const PGresult* r) {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

}  // namespace

// Turns each ? into $1, $2, … in order, leaving quoted text and comments untouched. For example
// "SELECT '?', ? -- ?" becomes "SELECT '?', $1 -- ?" with count 1. A doubled quote such as 'it''s'
// is copied as two adjacent quoted runs, which gives the same text.
std::string rewritePlaceholders(std::string_view sql, int& count) {
    std::string out;
    out.reserve(sql.size() + 16);
    count = 0;
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted literal or identifier; a doubled quote stays inside it.
            size_t end = i + 1;
            while (end < sql.size() && sql[end] != c) {
                ++end;
            }
            // Includes the closing quote when there is one; an unterminated quote copies the rest
            // of the text as is.
            end = end < sql.size() ? end + 1 : end;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++count);
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Connects at once, so constructing a PgDb throws SqlError when the server cannot be reached.
PgDb::PgDb(const std::string& url) : url_(url) {
    connect();
}

PgDb::~PgDb() {
    if (conn_) {
        PQfinish(conn_);
    }
}

// On every failure path conn_ is left null, which ensureConnected and commit rely on.
void PgDb::connect() {
    conn_ = PQconnectdb(url_.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
        if (conn_) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        while (!msg.empty() && msg.back() == '\n') {
            msg.pop_back();
        }
        throw SqlError("cannot connect to PostgreSQL: " + msg);
    }
    PQsetNoticeProcessor(conn_, noticeIgnored, nullptr);
    // Fixing the client encoding makes text parameters and results UTF-8 whatever the server's
    // default encoding is.
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw SqlError("PostgreSQL refuses the UTF8 client encoding");
    }
}

// A connection found dead is replaced before the next statement, but never inside a
// transaction: its work is gone with the old connection, and only rollback() may follow.
void PgDb::ensureConnected() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        return;
    }
    if (inTx_) {
        throw SqlError("connection to PostgreSQL lost inside a transaction");
    }
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    connect();
}

// Takes no parameters, so one call may hold several statements separated by semicolons; execScript
// relies on this.
void PgDb::exec(const char* sql) {
    ensureConnected();
    Result r(PQexec(conn_, sql));
    if (!r || !resultOk(r.get())) {
        throw errorFrom(r.get(), conn_, sql);
    }
}

std::vector<SqlRow> PgDb::query(const std::string& sql, const std::vector<SqlValue>& params) {
    ensureConnected();
    // Inside a transaction each statement is wrapped in a savepoint, so a failure does not abort
    // the whole transaction.
    if (inTx_) {
        return runInPipeline(sql, params);
    }
    int count = 0;
    std::string text = rewritePlaceholders(sql, count);
    // Compares the placeholders found by rewritePlaceholders with the values given, before
    // anything is sent.
    if (count != static_cast<int>(params.size())) {
        throw SqlError("parameter count mismatch in: " + sql);
    }
    Params p(params);
    // The last argument 0 requests text-format results, which cellValue then parses by type.
    Result r(PQexecParams(conn_, text.c_str(), p.count(), p.types(), p.values(), p.lengths(),
                          p.formats(), 0));
    if (!r || !resultOk(r.get())) {
        throw errorFrom(r.get(), conn_, sql);
    }
    return toRows(r.get());
}

void PgDb::queryEach(const std::string& sql, const std::vector<SqlValue>& params,
                     const std::function<bool(SqlRow&)>& each) {
    ensureConnected();
    // Single-row streaming is used only outside a transaction; inside one the base class handles
    // it.
    if (inTx_) {
        SqlDb::queryEach(sql, params, each);
        return;
    }
    int count = 0;
    std::string text = rewritePlaceholders(sql, count);
    if (count != static_cast<int>(params.size())) {
        throw SqlError("parameter count mismatch in: " + sql);
    }
    Params p(params);
    if (PQsendQueryParams(conn_, text.c_str(), p.count(), p.types(), p.values(), p.lengths(),
                          p.formats(), 0) != 1) {
        throw errorFrom(nullptr, conn_, sql);
    }
    // Must be called right after sending and before the first PQgetResult, so each row arrives as
    // its own PGRES_SINGLE_TUPLE result.
    PQsetSingleRowMode(conn_);
    bool wanted = true;
    bool cancelled = false;
    std::optional<SqlError> error;
    std::exception_ptr thrown;
    // Every result is read to its end: the connection takes no statement before that.
    while (PGresult* raw = PQgetResult(conn_)) {
        Result r(raw);
        auto status = PQresultStatus(raw);
        if (status == PGRES_SINGLE_TUPLE) {
            // Rows that arrive after the callback declined are read and discarded, so the
            // connection is drained.
            if (!wanted) {
                continue;
            }
            SqlRow row;
            int nCols = PQnfields(raw);
            row.reserve(nCols);
            for (int c = 0; c < nCols; ++c) {
                row.push_back(cellValue(raw, 0, c));
            }
            try {
                wanted = each(row);
            } catch (...) {
                // The exception is kept and rethrown only after the loop has drained every result,
                // so the connection stays usable.
                thrown = std::current_exception();
                wanted = false;
            }
            if (!wanted && !cancelled) {
                // The rest is not wanted: ask the server to stop sending it.
                if (PGcancel* c = PQgetCancel(conn_)) {
                    char err[256];
                    // The cancel is a best-effort request; its failure text in err is not used,
                    // and rows keep being drained either way.
                    PQcancel(c, err, sizeof err);
                    PQfreeCancel(c);
                }
                cancelled = true;
            }
        } else if (!resultOk(raw) && !cancelled && !error) {
            error = errorFrom(raw, conn_, sql);
        }
    }
    // A callback's exception takes priority over a database error.
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    if (error) {
        throw *error;
    }
}

// Inside a transaction a statement runs between SAVEPOINT and RELEASE, all three sent at once
// (one round trip). When it fails, the savepoint is rolled back, so the transaction goes on
// without the statement's effects, as SQLite does after a failed statement.
std::vector<SqlRow> PgDb::runInPipeline(const std::string& sql,
                                        const std::vector<SqlValue>& params) {
    int count = 0;
    std::string text = rewritePlaceholders(sql, count);
    if (count != static_cast<int>(params.size())) {
        throw SqlError("parameter count mismatch in: " + sql);
    }
    Params p(params);
    if (PQenterPipelineMode(conn_) != 1) {
        throw errorFrom(nullptr, conn_, sql);
    }
    // SAVEPOINT, the statement, RELEASE and a sync go out together. One fixed savepoint name is
    // enough because begin refuses nesting and each savepoint is released or rolled back before
    // the next statement.
    bool sent = PQsendQueryParams(conn_, "SAVEPOINT kest_stmt", 0, nullptr, nullptr, nullptr,
                                  nullptr, 0) == 1 &&
                PQsendQueryParams(conn_, text.c_str(), p.count(), p.types(), p.values(),
                                  p.lengths(), p.formats(), 0) == 1 &&
                PQsendQueryParams(conn_, "RELEASE SAVEPOINT kest_stmt", 0, nullptr, nullptr,
                                  nullptr, nullptr, 0) == 1 &&
                PQpipelineSync(conn_) == 1;
    // After a failed send the pipeline state is unknown, so the connection is closed. inTx_ stays
    // true, so the next ensureConnected throws rather than reconnecting mid-transaction.
    if (!sent) {
        SqlError e = errorFrom(nullptr, conn_, sql);
        PQfinish(conn_);
        conn_ = nullptr;
        throw e;
    }
    // The slots hold SAVEPOINT, the statement and RELEASE, in that order. Once one of them fails,
    // libpq reports the rest of the pipeline as PGRES_PIPELINE_ABORTED, which resultOk treats as
    // failure.
    std::array<Result, 3> results;
    bool broken = false;
    for (auto& slot : results) {
        // Each query yields its result(s) and then a null.
        while (PGresult* r = PQgetResult(conn_)) {
            // Only the first result of each query is kept; any extra one is cleared.
            if (!slot) {
                slot.reset(r);
            } else {
                PQclear(r);
            }
        }
        if (!slot) {
            broken = true;
            break;
        }
    }
    if (!broken) {
        // After the three queries libpq yields a PGRES_PIPELINE_SYNC marker; anything else means
        // the replies are out of step.
        Result sync(PQgetResult(conn_));
        broken = !sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC;
    }
    if (broken || PQexitPipelineMode(conn_) != 1) {
        // The connection is out of step with the pipeline: give it up; the transaction is lost.
        SqlError e = errorFrom(nullptr, conn_, sql);
        PQfinish(conn_);
        conn_ = nullptr;
        throw e;
    }
    if (!resultOk(results[0].get())) {
        throw errorFrom(results[0].get(), conn_, "SAVEPOINT");
    }
    if (!resultOk(results[1].get())) {
        SqlError e = errorFrom(results[1].get(), conn_, sql);
        // Rolling back to the savepoint undoes the statement and clears the failed state; RELEASE
        // then removes the savepoint. If this step fails, its error is thrown instead of the
        // statement's.
        Result undo(PQexec(conn_, "ROLLBACK TO SAVEPOINT kest_stmt; RELEASE SAVEPOINT kest_stmt"));
        if (!undo || !resultOk(undo.get())) {
            throw errorFrom(undo.get(), conn_, "ROLLBACK TO SAVEPOINT");
        }
        throw e;
    }
    if (!resultOk(results[2].get())) {
        throw errorFrom(results[2].get(), conn_, "RELEASE SAVEPOINT");
    }
    // Only the statement's own rows are returned; the savepoint results carry none.
    return toRows(results[1].get());
}

// Goes through exec, so a script run inside a transaction gets no savepoint around it.
void PgDb::execScript(const std::string& sql) {
    exec(sql.c_str());
}

void PgDb::begin() {
    if (inTx_) {
        throw SqlError("nested transaction");
    }
    ensureConnected();
    // READ COMMITTED plus one advisory lock for every writer: after taking the lock each
    // statement sees everything the writers before it committed, in any kestd process.
    std::string sql =
        "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kPgWriterLockKey) + ")";
    // BEGIN and the lock run in one round trip. pg_advisory_xact_lock is held until COMMIT or
    // ROLLBACK, so writers take turns.
    Result r(PQexec(conn_, sql.c_str()));
    if (!r || !resultOk(r.get())) {
        SqlError e = errorFrom(r.get(), conn_, "BEGIN");
        // The ROLLBACK's outcome is ignored; inTx_ stays false, so the caller sees no open
        // transaction.
        Result undo(PQexec(conn_, "ROLLBACK"));
        throw e;
    }
    inTx_ = true;
}

void PgDb::commit() {
    if (!inTx_) {
        throw SqlError("commit without a transaction");
    }
    // Cleared first, so after any failure below rollback() returns at once and begin() may start
    // afresh.
    inTx_ = false;
    // conn_ is null when runInPipeline gave up the connection during this transaction.
    if (!conn_) {
        throw SqlError("connection to PostgreSQL lost inside a transaction");
    }
    Result r(PQexec(conn_, "COMMIT"));
    if (!r || !resultOk(r.get())) {
        throw errorFrom(r.get(), conn_, "COMMIT");
    }
    // COMMIT of a transaction that failed answers ROLLBACK: that is a failure, not a success.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
        throw SqlError("the transaction was rolled back by PostgreSQL");
    }
}

void PgDb::rollback() {
    if (!inTx_) {
        return;
    }
    inTx_ = false;
    // When the connection is already gone, the ROLLBACK is skipped.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        return;  // the server ended the transaction with the connection
    }
    Result r(PQexec(conn_, "ROLLBACK"));
    if (!r || !resultOk(r.get())) {
        throw errorFrom(r.get(), conn_, "ROLLBACK");
    }
}

// Builds the PgDb, which connects in its constructor, so a connection failure surfaces here as
// SqlError.
std::unique_ptr<SqlDb> openPostgres(const std::string& url) {
    return std::make_unique<PgDb>(url);
}

}  // namespace kestd
