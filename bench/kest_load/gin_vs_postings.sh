#!/bin/sh
# PostgreSQL 15: the short-search postings (customer_gram) against a GIN index over an array
# of the same grams, on a database kestd filled (e.g. --demo 1000000). Usage: gin_vs_postings.sh
# PORT (of the test cluster script's cluster, database "kest"). Prints a Markdown table; drops
# its probe table at the end.
set -eu
P="psql -X -q -h 127.0.0.1 -p ${1:-27623} -U postgres kest"
$P -c "DROP TABLE IF EXISTS gin_probe"
echo "building gin_probe (oid, id, grams bigint[]) and its GIN index"
/usr/bin/time -f "  %e s" $P -c "CREATE TABLE gin_probe AS SELECT c.oid, c.id, s.grams FROM customer c JOIN (SELECT oid, array_agg(gram) AS grams FROM customer_gram GROUP BY oid) s ON s.oid = c.oid"
/usr/bin/time -f "  %e s" $P -c "CREATE INDEX gin_probe_grams ON gin_probe USING gin (grams)"
$P -c "ALTER TABLE gin_probe ADD PRIMARY KEY (oid)" -c "CREATE INDEX gin_probe_id ON gin_probe(id)" -c "VACUUM ANALYZE gin_probe" -c "VACUUM ANALYZE customer_gram" -c "VACUUM ANALYZE customer"
$P -c "SELECT pg_size_pretty(pg_relation_size('gin_probe_grams')) AS gin_index, pg_size_pretty(pg_total_relation_size('customer_gram')) AS own_postings"
run() { # label sql : best and median execution time of 7 EXPLAIN ANALYZE runs
  for i in 1 2 3 4 5 6 7; do
    $P -At -c "EXPLAIN (ANALYZE, TIMING OFF) $2" | sed -n 's/^Execution Time: \(.*\) ms/\1/p'
  done | sort -n | awk -v l="$1" '{a[NR]=$1} END {printf "| %s | %.2f | %.2f |\n", l, a[1], a[4]}'
}
echo "| query | best ms | median ms |"
echo "|---|---|---|"
for g in "陳 38515" "永盛 58101626587" "台北 45065720599"; do
  set -- $g
  run "own: count '%$1%'" "SELECT count(*) FROM customer_gram WHERE gram = $2"
  run "GIN: count '%$1%'" "SELECT count(*) FROM gin_probe WHERE grams @> ARRAY[$2::bigint]"
  run "own: first page '%$1%'" "SELECT c.* FROM customer_gram g JOIN customer c ON c.oid = g.oid WHERE g.gram = $2 ORDER BY g.cid LIMIT 25"
  run "GIN: first page '%$1%'" "SELECT c.* FROM gin_probe p JOIN customer c ON c.oid = p.oid WHERE p.grams @> ARRAY[$2::bigint] ORDER BY p.id LIMIT 25"
  run "own: page at offset 10000 '%$1%'" "SELECT c.* FROM customer_gram g JOIN customer c ON c.oid = g.oid WHERE g.gram = $2 ORDER BY g.cid LIMIT 25 OFFSET 10000"
  run "GIN: page at offset 10000 '%$1%'" "SELECT c.* FROM gin_probe p JOIN customer c ON c.oid = p.oid WHERE p.grams @> ARRAY[$2::bigint] ORDER BY p.id LIMIT 25 OFFSET 10000"
done
run "own: category + '%台北%' count" "SELECT count(*) FROM customer_gram g CROSS JOIN customer c JOIN customer_category cc ON cc.oid = c.category_oid WHERE g.gram = 45065720599 AND c.oid = g.oid AND cc.name = '重要客戶'"
run "GIN: category + '%台北%' count" "SELECT count(*) FROM gin_probe p JOIN customer c ON c.oid = p.oid JOIN customer_category cc ON cc.oid = c.category_oid WHERE p.grams @> ARRAY[45065720599::bigint] AND cc.name = '重要客戶'"
$P -c "DROP TABLE gin_probe"
