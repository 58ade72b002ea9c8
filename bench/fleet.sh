#!/usr/bin/env bash
# A fleet on one machine: EXPORTERS copies of kestrune-exporter on loopback, each on a
# simulated machine of its own (the built-in machines in turn), scraped by one
# Prometheus every 5 s for SECONDS. Prints, as a Markdown table:
#   - the exporters' CPU time (whole process, from /proc) per reading, per scrape and as
#     a share of one core, and what one reading and one scrape take by their own clocks;
#   - their resident memory at the end;
#   - the scrapes' duration as the server measured it (scrape_duration_seconds), median
#     and 99th percentile over every scrape of every exporter;
#   - the server's own CPU time as a share of one core.
# Not a test: the figures depend on the machine and what else runs on it.
#
# usage: bench/fleet.sh [BIN_DIR] [EXPORTERS] [SECONDS]   (defaults build/bin, 50, 120)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build/bin}" && pwd)
count=${2:-50}
seconds=${3:-120}
interval_ms=200
scrape_s=5
for tool in prometheus curl jq; do
    if ! command -v "$tool" >/dev/null; then
        echo "fleet: $tool is not installed (scripts/bootstrap installs it)" >&2
        exit 1
    fi
done
[ -x "$bin/kestrune-exporter" ] || { echo "fleet: $bin/kestrune-exporter is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-fleet.XXXXXX")
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# bounded_wait SECONDS COMMAND...
bounded_wait() {
    local deadline=$(( $(date +%s) + $1 ))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

machines=(orv-f10-quad orv-f10-server orv-f0f-dual orv-f10-boost orv-f11-dual orv-f10-hidden orv-f0f-synth tenebris-f10)
exporter_pids=()
targets=""
for (( i = 0; i < count; i++ )); do
    m=${machines[i % ${#machines[@]}]}
    KESTRUNE_MACHINE=$m "$bin/kestrune-exporter" --listen 127.0.0.1:0 --interval "$interval_ms" \
        >"$work/exporter-$i.out" 2>"$work/exporter-$i.err" &
    pids+=($!)
    exporter_pids+=($!)
done
for (( i = 0; i < count; i++ )); do
    bounded_wait 60 grep -q "listening on" "$work/exporter-$i.out" ||
        { echo "fleet: exporter $i did not start: $(cat "$work/exporter-$i.err")" >&2; exit 1; }
    port=$(sed -n 's/^kestrune-exporter: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/exporter-$i.out")
    targets+="          - 127.0.0.1:$port
"
done

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
prom_port=0
for attempt in 1 2 3 4 5; do
    candidate=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    port_in_use "$candidate" || { prom_port=$candidate; break; }
done
[ "$prom_port" != 0 ] || { echo "fleet: no free port for the server" >&2; exit 1; }
cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: ${scrape_s}s
  scrape_timeout: 4s
scrape_configs:
  - job_name: kestrune
    static_configs:
      - targets:
$targets
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
prom_pid=$!
pids+=("$prom_pid")
prom=http://127.0.0.1:$prom_port
bounded_wait 60 curl -sf "$prom/-/ready" -o /dev/null || { echo "fleet: prometheus did not start" >&2; exit 1; }

query() { curl -sfG "$prom/api/v1/query" --data-urlencode "query=$1"; }
# User and system time of a process in clock ticks.
ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
samples_of() {  # readings and scrapes so far, from the exporter itself
    curl -s "http://$1/metrics" |
        awk '/^kestrune_exporter_samples_total / { s = $2 }
             /^exposer_scrapes_total / { c = $2 }
             END { print s + 0, c + 0 }'
}

# Let every exporter be scraped once before the clock starts.
sleep "$(( scrape_s + 1 ))"
mapfile -t addresses < <(sed -n 's/^          - //p' <<<"$targets")
declare -a start_ticks start_samples start_scrapes
for (( i = 0; i < count; i++ )); do
    start_ticks[i]=$(ticks_of "${exporter_pids[i]}")
    read -r start_samples[i] start_scrapes[i] < <(samples_of "${addresses[i]}")
done
prom_start=$(ticks_of "$prom_pid")
started=$(date +%s.%N)
sleep "$seconds"
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
prom_end=$(ticks_of "$prom_pid")
hz=$(getconf CLK_TCK)

: >"$work/per-exporter"
for (( i = 0; i < count; i++ )); do
    ticks=$(( $(ticks_of "${exporter_pids[i]}") - start_ticks[i] ))
    read -r samples scrapes < <(samples_of "${addresses[i]}")
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/${exporter_pids[i]}/status")
    # The scrapes that read the counters above count too; what is served per scrape is tiny.
    echo "$ticks $(( samples - start_samples[i] )) $(( scrapes - start_scrapes[i] )) $rss" >>"$work/per-exporter"
done

# What one reading and one scrape take, by the exporter's own clocks, over the whole run.
sample_ms=$(query "avg(avg_over_time(kestrune_exporter_sample_duration_seconds[${seconds}s])) * 1000" |
    jq -r '.data.result[0].value[1]')
serve_us=$(query "sum(exposer_request_latencies_sum) / sum(exposer_request_latencies_count)" |
    jq -r '.data.result[0].value[1]')
durations=$(curl -sfG "$prom/api/v1/query" --data-urlencode "query=scrape_duration_seconds[${seconds}s]" |
    jq '[.data.result[].values[][1] | tonumber] | sort')
scrape_count=$(jq 'length' <<<"$durations")
p50=$(jq '.[(length * 0.5 | floor)] * 1000' <<<"$durations")
p99=$(jq '.[([(length * 0.99 | floor), length - 1] | min)] * 1000' <<<"$durations")

awk -v hz="$hz" -v elapsed="$elapsed" -v count="$count" -v prom="$(( prom_end - prom_start ))" \
    -v sample_ms="$sample_ms" -v serve_us="$serve_us" -v p50="$p50" -v p99="$p99" -v scrapes="$scrape_count" \
    -v interval="$interval_ms" -v cores="$(nproc)" '
    { cpu = $1 / hz; share[NR] = cpu / elapsed * 100; per_sample[NR] = $2 > 0 ? cpu / $2 * 1e6 : 0
      rss[NR] = $4 / 1024; total_cpu += cpu; samples += $2; served += $3 }
    function median(a, n,   i, j, t, b) { for (i = 1; i <= n; i++) b[i] = a[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
        return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2 }
    function maximum(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] > m) m = a[i]; return m }
    END {
        printf "%d exporters at %d ms, scraped every 5 s for %.0f s, on %d processors\n\n",
               count, interval, elapsed, cores
        printf "| figure | value |\n|---|---|\n"
        printf "| exporter CPU, share of one core (median / max of %d) | %.3f %% / %.3f %% |\n",
               count, median(share, count), maximum(share, count)
        printf "| exporter CPU per reading (whole process: readings, scrapes, server threads) | %.1f us |\n",
               total_cpu / samples * 1e6
        printf "| one reading, by its own clock (kestrune_exporter_sample_duration_seconds) | %.1f us |\n",
               sample_ms * 1000
        printf "| one scrape served, by the HTTP library (exposer_request_latencies) | %.0f us |\n", serve_us
        printf "| exporter resident memory (median / max) | %.1f MiB / %.1f MiB |\n",
               median(rss, count), maximum(rss, count)
        printf "| scrape duration at the server, median / p99 (%d scrapes) | %.2f ms / %.2f ms |\n", scrapes, p50, p99
        printf "| Prometheus CPU, share of one core | %.2f %% |\n", prom / hz / elapsed * 100
    }' "$work/per-exporter"
