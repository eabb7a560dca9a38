// The database schema of kestd and its versioned migrations, for both dialects. The table and
// column names here are the ones every query of kestd (and the condition translator) uses.
// Invariant: schema_version holds the number of migration steps applied; ensureSchema() brings
// any older database up to the newest step in one transaction and never goes backwards.
#pragma once

#include <string>

#include "sql_db.h"

namespace kestd {

// The newest schema version this build knows.
int currentSchemaVersion();
// Creates or migrates the schema. Throws SqlError when the database is newer than this build
// or a step fails (nothing of the failed step stays).
void ensureSchema(SqlDb& db);
// The same up to `version` steps only (at most the newest); a database at or past it is left
// as it is. Tests use it to build a database of an older release.
void migrateSchema(SqlDb& db, int version);

// SQLite only. Bulk loading runs faster without the triggers that feed the search index:
// drop them, load, then restore them, which rebuilds the index from the customer table. A start
// after an interrupted load finds them missing and restores them the same way.
void dropSqliteSearchTriggers(SqlDb& db);
void restoreSqliteSearchIndex(SqlDb& db);

// PostgreSQL only. The postings' key index (customer_gram) is smaller and built faster after
// they are filled: drop it before a bulk fill of the postings, add it again after.
void dropPostgresGramKey(SqlDb& db);
void addPostgresGramKey(SqlDb& db);

}  // namespace kestd
