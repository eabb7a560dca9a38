// Retention: see retention.h.
#include "retention.h"

#include <string>

#include "log.h"

namespace kestd {

// The actor {0, "kestd"} marks the purge history rows as kestd's, with no employee. A line is
// logged only when something was removed.
PurgeResult purgeDue(SqlDb& db, const ServerConfig& config, int64_t now) {
    Store store(db, config.keepDeletedDays);
    store.setActor({0, "kestd"});
    PurgeResult r = store.purgeExpired(now, config.keepDeletedDays, config.keepHistoryDays);
    if (r.customers || r.historyRows)
        logLine("purged " + std::to_string(r.customers) + " customers from the recycle bin and " +
                std::to_string(r.historyRows) + " history rows");
    return r;
}

}  // namespace kestd
