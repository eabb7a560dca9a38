// What the crash tortures share: a child process does random inserts, updates and removes on
// one table and commits them, reporting through a pipe the content checksum it is about to
// commit ("P <sum>") and each commit it completed ("C <sum>"); a reading process reports the
// sums it read ("R <sum>"). The parent collects the reports and compares them with what a
// fresh process finds in the file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "engine286/cursor.h"
#include "engine286/database.h"

namespace torture {

using Rows = std::map<oid_t, std::pair<int32_t, std::string>>;

inline uint64_t rowHash(int32_t key, std::string_view text) {
    uint64_t h = 1469598103934665603ull ^ uint32_t(key);
    for (const char ch : text) {
        h = (h ^ uint8_t(ch)) * 1099511628211ull;
    }
    return h * 0x9E3779B97F4A7C15ull;
}

// Order-independent checksum of a table's content (read under the caller's transaction); fills
// `rows` with it when given.
template <class Row>
uint64_t contentChecksum(Rows* rows = nullptr) {
    uint64_t sum = 0;
    dbCursor<Row> c;
    int n = c.select();
    for (oid_t id = c.getOid(); id != 0 && n-- > 0;) {
        sum += rowHash(c->key, c->text);
        if (rows != nullptr) {
            (*rows)[id] = {c->key, c->text};
        }
        id = reinterpret_cast<const dbRecord*>(c.db->objectAt(id))->next;
        if (id != 0) {
            c.currentId = id;
            c.fetch();
        }
    }
    return sum;
}

inline void report(int fd, char kind, uint64_t sum) {
    char line[64];
    const int n = snprintf(line, sizeof line, "%c %016llx\n", kind, (unsigned long long)sum);
    (void)!write(fd, line, size_t(n));
}

// 1 to `maxOps` random inserts, updates and removes on Row (keeping `rows` as the table's
// content), then a commit reported before ("P") and after ("C").
template <class Row>
void commitRandomWork(dbDatabase& db, std::mt19937& rng, Rows& rows, int out, int maxOps) {
    const int ops = 1 + int(rng() % unsigned(maxOps));
    for (int i = 0; i < ops; i++) {
        const unsigned what = rng() % 10;
        const std::string text(1 + rng() % (rng() % 8 == 0 ? 5000 : 200), char('a' + rng() % 26));
        const int32_t key = int32_t(rng() % 1000);
        Row r;
        r.key = key;
        r.text = text.c_str();
        if (what < 5 || rows.empty()) {
            rows[db.insertRecord(&Row::dbDescriptor, &r)] = {key, text};
        } else {
            auto it = rows.begin();
            std::advance(it, rng() % rows.size());
            if (what < 8) {
                db.updateRecord(it->first, &Row::dbDescriptor, &r);
                it->second = {key, text};
            } else {
                db.removeRecord(&Row::dbDescriptor, it->first);
                rows.erase(it);
            }
        }
    }
    uint64_t sum = 0;
    for (const auto& [id, row] : rows) {
        sum += rowHash(row.first, row.second);
    }
    report(out, 'P', sum);
    db.commitTransaction();
    report(out, 'C', sum);
}

// What a process reported: the last commit, the one in flight, every sum it read.
struct Reports {
    std::string text;
    size_t lines = 0;
    int commits = 0;
    uint64_t committed = 0;
    bool sawCommit = false;
    uint64_t pending = 0;
    bool inFlight = false;
    std::set<uint64_t> proposed;  // every sum it was about to commit
    std::set<uint64_t> seen;      // every sum it read

    // Takes what the pipe holds now (up to its end when the writer is gone); a line cut by a
    // kill is kept out of the count.
    void take(int fd) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            text.append(buf, size_t(n));
        }
        size_t pos = 0;
        size_t end;
        while ((end = text.find('\n', pos)) != std::string::npos) {
            const char kind = text[pos];
            const uint64_t sum = std::stoull(text.substr(pos + 2, end - pos - 2), nullptr, 16);
            if (kind == 'P') {
                pending = sum;
                inFlight = true;
                proposed.insert(sum);
            } else if (kind == 'C') {
                committed = sum;
                sawCommit = true;
                inFlight = false;
                commits++;
            } else {
                seen.insert(sum);
            }
            lines++;
            pos = end + 1;
        }
        text.erase(0, pos);
    }
};

}  // namespace torture
