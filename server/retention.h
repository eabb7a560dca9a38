// Retention: what kestd removes by itself once its time is up (the recycle bin's customers
// after --keep-deleted-days, the history after --keep-history-days), run by the server every
// hour and by "kestd purge" on demand.
#pragma once

#include <cstdint>

#include "config.h"
#include "sql_db.h"
#include "storage.h"

namespace kestd {

// Purges what is due at `now` and logs what went. Throws SqlError.
PurgeResult purgeDue(SqlDb& db, const ServerConfig& config, int64_t now);

// How often the server purges.
constexpr int kPurgeIntervalSeconds = 3600;

}  // namespace kestd
