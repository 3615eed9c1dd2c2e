#!/usr/bin/env bash
# tessmer/ingest_benchmark.sh [BUILD_DIR] [VALUES]
#
# End-to-end ingest of tessmer against a real redis-server, inside the sandbox (it enters one by
# itself): 1,000 tags fed by tag-producer (pipelined, no pause) with VALUES values in all
# (default 500000), once to a plain hiredis subscriber that only counts (tessmer-ingest-reference)
# and once to tessmer. Each rate is VALUES divided by the time from the producer's start until the
# subscriber has taken the last value (tessmer: its "Tag archive overflow" line, which it logs when
# the VALUES-th value is buffered). Then it checks that tessmer's archives hold every value, and
# measures tessmer's resident memory holding 1,000 tags x 120 buffered values.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
values=${2:-500000}
tags=1000
if [ -z "${SANDBOX_DIR:-}" ]; then
  exec "$root/testsupport/sandbox" "$root/tessmer/ingest_benchmark.sh" "$build" "$values"
fi
bin=$build/bin
sock=/var/run/redis/redis.sock
work=$SANDBOX_DIR/ingest
mkdir -p "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

redis-server --unixsocket "$sock" --port 0 --save '' --appendonly no --dir "$work" >"$work/redis.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do redis-cli -s "$sock" ping >/dev/null 2>&1 && break; sleep 0.05; done

now_ms() { date +%s%3N; }
# Waits (bounded) until the command succeeds.
wait_for() { for _ in $(seq 12000); do "$@" && return 0; sleep 0.01; done; echo "timed out: $*" >&2; exit 1; }
subscribed() { [ "$(redis-cli -s "$sock" PUBSUB NUMSUB "tag/$tags" | tail -1)" = 1 ]; }
produce() { "$bin/tag-producer" -s "$sock" -n "$tags" --rate 0 --count "$1" --pipeline 100 --flag-every 0 2>>"$work/producer.log"; }

# 1. The yardstick.
"$bin/tessmer-ingest-reference" "$sock" "$tags" "$values" >"$work/reference.out" &
reference=$!
pids+=($reference)
wait_for grep -q subscribed "$work/reference.out"
t0=$(now_ms)
produce "$values"
t_produced=$(now_ms)
wait "$reference"
t1=$(now_ms)
grep -q "received $values" "$work/reference.out"
reference_ms=$((t1 - t0))
echo "producer alone: $values values in $((t_produced - t0)) ms"

# 2. tessmer, with limits that leave every value in its buffer until the VALUES-th.
write_config() {  # buffer_size value_limit
  printf 'upload_rate_sec = 3600\ntag_buffer_size = %s\napi_key = bench\napi_alarm_url = http://127.0.0.1:9/\n' "$1" >/etc/tessmer.conf
  {
    printf '{"duid": 1, "log_upload_limit": %s, "log_url_timeout_sec": 1, "log_upload_rate_sec": 3600,\n' "$2"
    printf ' "log_url": "http://127.0.0.1:9/", "alarm_upload_limit": 1, "alarm_url_timeout_sec": 1,\n'
    printf ' "alarm_upload_rate_sec": 3600, "alarm_url": "x", "tags": ['
    for i in $(seq "$tags"); do printf '%s{"id": %d, "topic": "tag/%d"}' "$([ "$i" = 1 ] || echo ,)" "$i" "$i"; done
    printf ']}\n'
  } >/etc/tessmer.json
  rm -rf /var/cache/tessmers /var/cache/tessmer-alarms /var/run/tessmer
}
start_tessmer() {
  "$bin/tessmer" -d 4 >"$work/tessmer.log" 2>&1 &
  tessmer=$!
  pids+=($tessmer)
  wait_for subscribed
}
stop_tessmer() { kill -TERM "$tessmer"; wait "$tessmer"; }

write_config $((values / tags + 100)) "$values"
start_tessmer
t0=$(now_ms)
produce "$values"
wait_for grep -q "Tag archive overflow" "$work/tessmer.log"
t1=$(now_ms)
tessmer_ms=$((t1 - t0))
stop_tessmer
archived=$(cat /var/cache/tessmers/*.gz | gzip -dc | wc -l)

# 3. Memory holding 1,000 tags x 120 values.
write_config 150 100000000
start_tessmer
rss_empty=$(awk '/VmRSS/ {print $2}' "/proc/$tessmer/status")
produce $((tags * 120))
sleep 1
rss_full=$(awk '/VmRSS/ {print $2}' "/proc/$tessmer/status")
stop_tessmer
held=$(cat /var/cache/tessmers/*.gz | gzip -dc | wc -l)

echo "reference subscriber: $values values in $reference_ms ms = $((values * 1000 / reference_ms)) values/s"
echo "tessmer:              $values values in $tessmer_ms ms = $((values * 1000 / tessmer_ms)) values/s"
awk -v r="$reference_ms" -v t="$tessmer_ms" 'BEGIN { printf "tessmer / reference:  %.2f\n", r / t }'
echo "values in tessmer's archives: $archived of $values"
echo "tessmer RSS: ${rss_empty} kB with $tags empty tags, ${rss_full} kB holding $held values ($tags x 120)"
[ "$archived" = "$values" ]
