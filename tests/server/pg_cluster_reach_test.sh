#!/bin/sh
# The test cluster must start from a clone the cluster's owner cannot enter: a working folder of
# mode 0700 under a root-owned path, as a root user's clone in /root would be. Starts a cluster
# from there on PORT, checks that it answers, stops it, and checks that nothing is left behind.
# usage: pg_cluster_reach_test.sh CLUSTER_SCRIPT PORT
set -eu
script=$1
port=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kest-clone.XXXXXX")
trap 'sh "$script" stop "$work/clone/build/pg" "$port" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
chmod 0700 "$work"
mkdir -p "$work/clone/build"
chmod 0700 "$work/clone"
cd "$work/clone"

sh "$script" start "$work/clone/build/pg" "$port"
cluster=$(cat "$work/clone/build/pg/location")
case "$cluster" in
"$work"/*)
    echo "the cluster was made inside the private clone: $cluster" >&2
    exit 1
    ;;
esac

bindir=$(dirname "$(ls -d /usr/lib/postgresql/*/bin/psql | sort -V -r | head -n 1)")
answer=$("$bindir/psql" "postgresql://postgres@127.0.0.1:$port/kest" -tA -c "SELECT 40 + 2")
if [ "$answer" != "42" ]; then
    echo "the cluster did not answer (got '$answer')" >&2
    exit 1
fi

sh "$script" stop "$work/clone/build/pg" "$port"
if [ -e "$cluster" ] || [ -e "$work/clone/build/pg" ]; then
    echo "stop left $cluster or its record behind" >&2
    exit 1
fi
echo "cluster started from a private clone and removed at stop"
