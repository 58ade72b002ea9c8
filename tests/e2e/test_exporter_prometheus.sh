#!/usr/bin/env bash
# kestrune-exporter against a real Prometheus server: three exporters on simulated
# machines of different sizes, their loads held constant so that each core keeps one
# operating point, scraped by Debian's prometheus with the scrape rules of docs/fleet.md.
# What the server stored is compared with kestrune-report --json of the same machine;
# the residency counters must grow by the time between scrapes, the rules must agree
# with the machines, and the alert must go pending on a busy core held in its slowest
# P-state. Bad requests get an HTTP error and nothing else.
source "$(dirname "$0")/lib.sh"

EXPORTER=$BIN_DIR/kestrune-exporter
REPORT=$BIN_DIR/kestrune-report
[ -x "$EXPORTER" ] || fail "$EXPORTER is missing; build first"
for tool in prometheus promtool curl jq; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap installs it)"
done

# --- the files docs/fleet.md shows -----------------------------------------------

# The fenced yaml block whose first line is "# NAME".
doc_block() {
    awk -v name="# $1" '
        /^```/ { if (inblock) { inblock = 0; if (taking) exit; next }
                 if ($0 == "```yaml") { inblock = 1; first = 1 }
                 next }
        inblock && first { first = 0; if ($0 == name) taking = 1 }
        inblock && taking { print }' "$KESTRUNE_SOURCE_DIR/docs/fleet.md"
}
mkdir -p "$WORK/docs"
doc_block prometheus.yml >"$WORK/docs/prometheus.yml"
doc_block kestrune-rules.yml >"$WORK/docs/kestrune-rules.yml"
[ -s "$WORK/docs/prometheus.yml" ] && [ -s "$WORK/docs/kestrune-rules.yml" ] ||
    fail "docs/fleet.md lacks its prometheus.yml or kestrune-rules.yml block"
promtool check config "$WORK/docs/prometheus.yml" >"$WORK/promtool-config.out" 2>&1 ||
    fail "promtool check config: $(cat "$WORK/promtool-config.out")"
promtool check rules "$WORK/docs/kestrune-rules.yml" >"$WORK/promtool-rules.out" 2>&1 ||
    fail "promtool check rules: $(cat "$WORK/promtool-rules.out")"

# --- the command line --------------------------------------------------------------

# expect_exit NAME CODE COMMAND...: the command ends with CODE within 30 s.
expect_exit() {
    local name=$1 expected=$2 rc=0
    shift 2
    timeout 30 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || rc=$?
    [ "$rc" = "$expected" ] ||
        fail "$name: exit code $rc, expected $expected; stderr: $(head -c 2000 "$WORK/$name.err")"
}
one_line() { [ "$(wc -l <"$WORK/$1.err")" -eq 1 ] || fail "$1: not one line on stderr: $(cat "$WORK/$1.err")"; }

expect_exit version 0 "$EXPORTER" --version
grep -qx "kestrune-exporter [0-9.]*" "$WORK/version.out" || fail "--version: $(cat "$WORK/version.out")"
expect_exit help 0 "$EXPORTER" --help
grep -q -- "--listen ADDRESS:PORT" "$WORK/help.out" || fail "--help does not describe --listen"
expect_exit bad-argument 64 "$EXPORTER" --frobnicate
one_line bad-argument
expect_exit bad-listen 64 "$EXPORTER" --listen localhost:80
one_line bad-listen
expect_exit unsupported 1 env KESTRUNE_MACHINE=tenebris-f06 "$EXPORTER" --listen 127.0.0.1:0
one_line unsupported
grep -q "Your system does not have a processor" "$WORK/unsupported.err" ||
    fail "unsupported: $(cat "$WORK/unsupported.err")"
expect_exit unknown-machine 2 env KESTRUNE_MACHINE=no-such-machine "$EXPORTER" --listen 127.0.0.1:0
one_line unknown-machine
# No access to the hardware: the program's own line, as the report gives it.
cat >"$WORK/no-tools-device.json" <<'JSON'
{
  "nodes": [{"cores": 2}],
  "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}],
  "faults": {"deviceAbsent": true}
}
JSON
expect_exit no-hardware 1 env KESTRUNE_MACHINE="$WORK/no-tools-device.json" "$EXPORTER" --listen 127.0.0.1:0
one_line no-hardware
grep -q "ORV Tools Driver failed to load." "$WORK/no-hardware.err" || fail "no hardware: $(cat "$WORK/no-hardware.err")"

# --- three machines that hold still ----------------------------------------------

MACHINES=(orv-f0f-dual orv-f10-quad orv-f10-server)
# By OS index: every core keeps the P-state its constant load calls for, and the
# machines' cores are spread over fast, middle and slow states.
LOADS='[100, 0, 55, 30, 80, 10, 65, 45]'
for m in "${MACHINES[@]}"; do
    jq --argjson loads "$LOADS" '
        .load = {"kind": "constant", "percent": 50}
        | .processors |= map(.load = {"kind": "constant", "percent": $loads[.os % ($loads | length)]})' \
        "$KESTRUNE_SOURCE_DIR/sim/machine/machines/$m.json" >"$WORK/$m.json" || fail "cannot make $m.json"
done

declare -A PORT
for m in "${MACHINES[@]}"; do
    start_bg "exporter-$m" "$WORK" env KESTRUNE_MACHINE="$WORK/$m.json" "$EXPORTER" --listen 127.0.0.1:0 --interval 200
done
for m in "${MACHINES[@]}"; do
    wait_until 30 grep -q "listening on" "$WORK/exporter-$m.out" ||
        fail "exporter on $m: $(cat "$WORK/exporter-$m.err")"
    PORT[$m]=$(sed -n 's/^kestrune-exporter: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/exporter-$m.out")
    [ -n "${PORT[$m]}" ] || fail "exporter on $m: no port in $(cat "$WORK/exporter-$m.out")"
done
# What the report says of each machine, at the same constant loads.
for m in "${MACHINES[@]}"; do
    KESTRUNE_MACHINE="$WORK/$m.json" timeout 60 "$REPORT" --json >"$WORK/report-$m.json" 2>"$WORK/report-$m.err" ||
        fail "kestrune-report on $m: $(cat "$WORK/report-$m.err")"
done

# --- bad requests ----------------------------------------------------------------

QUAD=http://127.0.0.1:${PORT[orv-f10-quad]}
# refused NAME CURL-ARGUMENTS...: a 4xx answer without a single metric in it.
refused() {
    local name=$1 code
    shift
    code=$(curl -s --max-time 10 -o "$WORK/$name.body" -w '%{http_code}' "$@" || true)
    case "$code" in 4??) ;; *) fail "$name: HTTP status \"$code\", expected an error" ;; esac
    ! grep -q "kestrune_\|exposer_" "$WORK/$name.body" || fail "$name: the error answer holds metrics"
}
refused root "$QUAD/"
refused other-path "$QUAD/status"
refused longer-path "$QUAD/metricsx"
refused sub-path "$QUAD/metrics/x"
refused upper-case "$QUAD/METRICS"
refused post -X POST --data x "$QUAD/metrics"
refused put -X PUT "$QUAD/metrics"
refused head -I "$QUAD/metrics"
refused huge-header -H "X-Filler: $(head -c 20000 /dev/zero | tr '\0' 'a')" "$QUAD/metrics"
code=$(curl -s --max-time 10 -o "$WORK/after.body" -w '%{http_code}' "$QUAD/metrics")
[ "$code" = 200 ] && grep -q '^kestrune_core_frequency_hertz{' "$WORK/after.body" ||
    fail "after the bad requests the exporter no longer answers /metrics (status $code)"

# Another exporter on a port in use ends with exit code 3 and one line.
expect_exit port-in-use 3 env KESTRUNE_MACHINE=orv-f10-quad "$EXPORTER" --listen "127.0.0.1:${PORT[orv-f10-quad]}"
one_line port-in-use

# --- the server --------------------------------------------------------------------

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
start_prometheus() {
    local targets="" m
    for m in "${MACHINES[@]}"; do
        targets+="      - targets: ['127.0.0.1:${PORT[$m]}']
        labels: {machine: $m}
"
    done
    cat >"$WORK/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $WORK/docs/kestrune-rules.yml
scrape_configs:
  - job_name: kestrune
    static_configs:
$targets
EOF
    rm -rf "$WORK/data"
    start_bg prometheus "$WORK" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/data" \
        --web.listen-address="127.0.0.1:$PROM_PORT" --log.level=info
}
ready() { curl -sf --max-time 2 "$PROM/-/ready" >/dev/null; }
started=0
for attempt in 1 2 3 4 5; do
    PROM_PORT=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    port_in_use "$PROM_PORT" && continue
    PROM=http://127.0.0.1:$PROM_PORT
    start_prometheus
    if wait_until 60 ready; then
        started=1
        break
    fi
    # Another program took the port first: try another.
    has_exited prometheus || kill "$(pid_of prometheus)"
    wait_exit prometheus 10
done
[ "$started" = 1 ] || fail "prometheus did not start: $(tail -c 3000 "$WORK/prometheus.err")"
log "prometheus on $PROM"

# query PROMQL: the API's answer; the test fails on anything but success.
query() {
    local answer
    answer=$(curl -sfG --max-time 10 "$PROM/api/v1/query" --data-urlencode "query=$1") ||
        fail "query $1: the server did not answer"
    [ "$(jq -r .status <<<"$answer")" = success ] || fail "query $1: $answer"
    echo "$answer"
}
# Every target up, and scraped at least twice.
scraped_twice() {
    [ "$(query 'count(up{job="kestrune"} == 1)' | jq -r '.data.result[0].value[1] // 0')" = 3 ] &&
        [ "$(query 'count(count_over_time(up{job="kestrune"}[1m]) >= 2)' | jq -r '.data.result[0].value[1] // 0')" = 3 ]
}
wait_until 60 scraped_twice || fail "the three exporters were not scraped twice: $(query 'up')"
# The rules run on their own clock: a rate exists once an evaluation follows the second scrape.
rates_recorded() {
    [ "$(query 'count(count by (instance) (instance_cpu_pstate:kestrune_core_pstate_seconds:rate5m))' |
        jq -r '.data.result[0].value[1] // 0')" = 3 ]
}
wait_until 60 rates_recorded || fail "the recording rules gave no residency rate for the three exporters"

# --- every metric against the report ----------------------------------------------

# check WHAT MACHINE PROMQL JQ: JQ reads the API's answer with the machine's report as
# $r and lists what disagrees, one string each; the test fails unless the list is empty.
check() {
    local what=$1 m=$2 answer problems
    answer=$(query "$3")
    problems=$(jq -r --slurpfile report "$WORK/report-$m.json" \
        '$report[0] as $r | [.data.result[] | {l: .metric, v: (.value[1] | tonumber)}] as $got
         | def got(f): [$got[] | select(f)];
           '"$4"' | .[]' <<<"$answer") || fail "$what on $m: jq failed on $answer"
    [ -z "$problems" ] || fail "$what on $m: $problems"
}
# For each core of the report, the one series of its processor.
PER_CORE='def one(c): got(.l.cpu == (c.osIndex | tostring));
          def lowest(c): [c.pstates[].frequencyMhz] | min;
          def number(c; i): if $r.processorFamily == 15 then i else c.pstates[i].pstate end;
          def current_number(c): if $r.processorFamily == 15
              then ([c.pstates | to_entries[] | select(.value.frequencyMhz == c.current.frequencyMhz) | .key][0])
              else c.current.pstate end;'
for m in "${MACHINES[@]}"; do
    sel="{machine=\"$m\"}"
    cores=$(jq '.cores | length' "$WORK/report-$m.json")
    check frequency "$m" "kestrune_core_frequency_hertz$sel" "$PER_CORE"'
        [ (if ($got | length) != ($r.cores | length) then "\($got | length) series" else empty end),
          ($r.cores[] as $c | one($c) as $s
           | if ($s | length) != 1 or $s[0].v != $c.current.frequencyMhz * 1e6
             then "cpu \($c.osIndex): \($s) against \($c.current.frequencyMhz) MHz" else empty end) ]'
    check voltage "$m" "kestrune_core_voltage_volts$sel" "$PER_CORE"'
        [ $r.cores[] as $c | one($c) as $s
          | if ($s | length) != 1 or (($s[0].v - $c.current.voltage) | fabs) > 0.0001
            then "cpu \($c.osIndex): \($s) against \($c.current.voltage) V" else empty end ]'
    check pstate "$m" "kestrune_core_pstate$sel" "$PER_CORE"'
        [ $r.cores[] as $c | one($c) as $s
          | if ($s | length) != 1 or $s[0].v != current_number($c)
               or $s[0].l.boost != (($c.current.boost // false) | tostring)
            then "cpu \($c.osIndex): \($s) against P\(current_number($c)) boost \($c.current.boost // false)"
            else empty end ]'
    check utilization "$m" "kestrune_core_utilization_ratio$sel" "$PER_CORE"'
        [ $r.cores[] as $c | one($c) as $s
          | if ($s | length) != 1 or (($s[0].v - $c.utilization / 100) | fabs) > 0.02
            then "cpu \($c.osIndex): \($s) against \($c.utilization) %" else empty end ]'
    check pstate-frequencies "$m" "kestrune_core_pstate_frequency_hertz$sel" "$PER_CORE"'
        [ $r.cores[] as $c | range($c.pstates | length) as $i
          | got(.l.cpu == ($c.osIndex | tostring) and .l.pstate == (number($c; $i) | tostring)) as $s
          | if ($s | length) != 1 or $s[0].v != $c.pstates[$i].frequencyMhz * 1e6
            then "cpu \($c.osIndex) P\(number($c; $i)): \($s) against \($c.pstates[$i].frequencyMhz) MHz"
            else empty end ]'
    check identity "$m" "kestrune_processor_info$sel" "$PER_CORE"'
        [ $r.cores[] as $c | one($c) as $s
          | if ($s | length) != 1 or $s[0].v != 1 or $s[0].l.family != ($c.family | tostring)
               or $s[0].l.model != ($c.model | tostring) or $s[0].l.stepping != ($c.stepping | tostring)
               or $s[0].l.name != $c.brand or $s[0].l.node != ($c.node | tostring)
               or $s[0].l.core != ($c.coreInNode | tostring)
            then "cpu \($c.osIndex): \($s) against \($c | {family, model, stepping, brand, node, coreInNode})"
            else empty end ]'
    check north-bridge-frequency "$m" "kestrune_northbridge_frequency_hertz$sel" '
        if $r.processorFamily < 16 then [ $got[] | "family 0Fh has no north-bridge reading: \(.)" ]
        else [ $r.nodes[] as $n | got(.l.node == ($n.index | tostring)) as $s
               | if ($s | length) != 1 or $s[0].v != $n.northBridge.frequencyMhz * 1e6
                 then "node \($n.index): \($s) against \($n.northBridge.frequencyMhz) MHz" else empty end ] end'
    check north-bridge-voltage "$m" "kestrune_northbridge_voltage_volts$sel" '
        if $r.processorFamily < 16 then [ $got[] | "family 0Fh has no north-bridge reading: \(.)" ]
        else [ $r.nodes[] as $n | got(.l.node == ($n.index | tostring)) as $s
               | if ($s | length) != 1 or (($s[0].v - $n.northBridge.voltage) | fabs) > 0.0001
                 then "node \($n.index): \($s) against \($n.northBridge.voltage) V" else empty end ] end'
    check power-scheme "$m" "kestrune_power_scheme_info$sel" '
        if ($got | length) != 1 or $got[0].l.scheme != $r.powerSchemes.active or $got[0].v != 1
        then ["\($got) against \"\($r.powerSchemes.active)\""] else [] end'
    check sample-duration "$m" "kestrune_exporter_sample_duration_seconds$sel" '
        if ($got | length) != 1 or $got[0].v <= 0 or $got[0].v > 0.05 then ["\($got)"] else [] end'
    check lowest-pstate-rule "$m" "instance_cpu:kestrune_core_in_lowest_pstate:bool$sel" "$PER_CORE"'
        [ $r.cores[] as $c | one($c) as $s
          | (if $c.current.frequencyMhz == lowest($c) then 1 else 0 end) as $want
          | if ($s | length) != 1 or $s[0].v != $want
            then "cpu \($c.osIndex): \($s), expected \($want)" else empty end ]'
    check residency-rule "$m" "instance_cpu_pstate:kestrune_core_pstate_seconds:rate5m$sel" '
        [ if ($got | length) < ($r.cores | length) then "\($got | length) series" else empty end,
          ($got[] | select(.v < 0 or .v > 1.05) | "a share of \(.v): \(.l)") ]'
    log "$m: $cores cores agree with the report"
done

# --- residency grows by the time between scrapes ---------------------------------

for m in "${MACHINES[@]}"; do
    answer=$(query "kestrune_core_pstate_seconds_total{machine=\"$m\"}[20s]")
    problems=$(jq -r --slurpfile report "$WORK/report-$m.json" '
        $report[0] as $r
        | [.data.result[] | {cpu: .metric.cpu, pstate: .metric.pstate, values: [.values[] | [.[0], (.[1] | tonumber)]]}]
        | group_by(.cpu)[]
        | . as $series | $series[0].cpu as $cpu
        | ([$series[].values[0][0]] | max) as $t0 | ([$series[].values[-1][0]] | min) as $t1
        | def at($s; $t): [$s.values[] | select(.[0] == $t) | .[1]][0];
          ([$series[] | at(.; $t0)] | add) as $sum0 | ([$series[] | at(.; $t1)] | add) as $sum1
        | ($r.cores[] | select((.osIndex | tostring) == $cpu)) as $c
        | (if $r.processorFamily == 15
           then ([$c.pstates | to_entries[] | select(.value.frequencyMhz == $c.current.frequencyMhz) | .key][0])
           else $c.current.pstate end | tostring) as $now
        | ([$series[] | select(.pstate == $now) | at(.; $t1) - at(.; $t0)] | add) as $grown
        | if $t1 - $t0 < 1 then "cpu \($cpu): only \($t1 - $t0) s between the first and the last scrape"
          elif (($sum1 - $sum0) - ($t1 - $t0) | fabs) > 0.3
          then "cpu \($cpu): residency grew by \($sum1 - $sum0) s in \($t1 - $t0) s"
          elif (($grown - ($sum1 - $sum0)) | fabs) > 0.000001
          then "cpu \($cpu): \($sum1 - $sum0) s grew, \($grown) s of it in P\($now), where the core is"
          else empty end' <<<"$answer") || fail "residency on $m: jq failed on $answer"
    [ -z "$problems" ] || fail "residency on $m: $problems"
done
log "residency grows by the elapsed time"

# --- the alert -----------------------------------------------------------------------

# The quad's processor 0 is fully busy; the power saver scheme holds it in its slowest state.
"$REPORT" --pid "$(pid_of exporter-orv-f10-quad)" --set-scheme "Power saver" >"$WORK/set-scheme.out" 2>&1 ||
    fail "cannot switch the quad's power scheme: $(cat "$WORK/set-scheme.out")"
alert_pending() {
    curl -sf --max-time 5 "$PROM/api/v1/alerts" | jq -e '
        [.data.alerts[] | select(.labels.alertname == "KestruneCoreHeldInLowestPstate"
                                 and .labels.machine == "orv-f10-quad" and .labels.cpu == "0")]
        | length == 1' >/dev/null
}
wait_until 30 alert_pending || fail "the alert did not go pending: $(curl -s "$PROM/api/v1/alerts")"
# The exporter reads the scheme once a second, and the server scrapes once a second.
power_saver_shown() {
    local scheme
    scheme=$(query 'kestrune_power_scheme_info{machine="orv-f10-quad"}' | jq -r '.data.result[0].metric.scheme')
    [ "$scheme" = "Power saver" ]
}
wait_until 20 power_saver_shown || fail "the quad's scheme did not change to Power saver"
# Only busy cores: the other machines' and the quad's idle cores stay out of it.
others=$(curl -sf "$PROM/api/v1/alerts" | jq -r '[.data.alerts[] | select(.labels.machine != "orv-f10-quad"
                                                     or .labels.cpu == "1")] | length')
[ "$others" = 0 ] || fail "the alert fired for cores that are not busy: $(curl -s "$PROM/api/v1/alerts")"
log "the alert goes pending on the busy core held in its slowest P-state"

# --- an orderly end ----------------------------------------------------------------

for m in "${MACHINES[@]}"; do kill -TERM "$(pid_of "exporter-$m")"; done
for m in "${MACHINES[@]}"; do
    wait_exit "exporter-$m" 10
    [ "$(exit_code_of "exporter-$m")" = 0 ] || fail "exporter on $m ended with $(exit_code_of "exporter-$m") on SIGTERM"
done
kill -TERM "$(pid_of prometheus)"
wait_exit prometheus 20
log "passed"
