#!/usr/bin/env bash
# Times `corvane send-message` against curl doing the same PUT: the same body, the same
# Authorization header, the same HTTPS homeserver double on loopback, both trusting the test CA
# through the system store; and `corvane edit-message` against one curl doing its two requests
# (the GET of the edited event, then the PUT of the edit) on one connection. Runs them all
# alternately, RUNS times each, and prints the medians of wall time and peak resident memory and
# their ratios. Then sets the peak of a daemon that has
# reacted to 198 messages (bench/daemon/DaemonMemory.cpp, 2,200 events) against curl's, and the
# peak of a daemon at debug level given one 20 MiB answer against the answer's size, for a text
# message it reacts to and for an image message it replies to (bench/daemon/DaemonDebugLog.cpp).
#
#     bench/send-message.sh [BUILD_DIR]     (default: build; RUNS=200 by default)
#
# Needs root: the test CA is added to the system's certificate directory (its bundle and its
# names by subject hash) inside a private mount namespace (unshare), as the end-to-end tests do;
# nothing outside it changes. Build BUILD_DIR first (it needs corvane and
# corvane_bench_homeserver, and corvane_daemon_memory and corvane_daemon_debug_log for the
# daemon's figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)  # relative to the top of the tree, or absolute
runs=${RUNS:-200}
for program in corvane corvane_bench_homeserver corvane_daemon_memory corvane_daemon_debug_log; do
  [[ -x "$build/$program" ]] || { echo "missing $build/$program: build it first" >&2; exit 1; }
done

work=$(mktemp -d)
coproc SERVER { exec "$build/corvane_bench_homeserver" "$work"; }
cleanup() {
  exec {SERVER[1]}>&- 2>/dev/null || true  # closing its standard input stops the double
  wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(cat "$work/port")
# The system's directory as it is (links stay links), the test CA added to the bundle and by hash.
mkdir "$work/certs"
cp -a /etc/ssl/certs/. "$work/certs/"
cp "$work/ca.pem" "$work/certs/corvane-bench-ca.pem"
cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
openssl rehash "$work/certs" 2>/dev/null

token=syt_YmVuY2g_BenchmarkAccessToken_0001
printf '{"access_token":"%s","home_server":"localhost:%s","username":"bench"}' "$token" "$port" >"$work/creds.json"
export BENCH_CORVANE="$build/corvane" BENCH_WORK="$work" BENCH_PORT="$port" BENCH_TOKEN="$token" BENCH_RUNS="$runs"

unshare --mount --propagation private bash -c '
  mount --bind "$BENCH_WORK/certs" /etc/ssl/certs
  exec python3 - <<"PYTHON"
import os, statistics, subprocess, time

corvane, work, port = os.environ["BENCH_CORVANE"], os.environ["BENCH_WORK"], os.environ["BENCH_PORT"]
token, runs = os.environ["BENCH_TOKEN"], int(os.environ["BENCH_RUNS"])
txn = "5b2f0c1e-7a3d-4c8e-9f10-2d4b6a8c0e12"
body = "{\"body\":\"Benchmark message\",\"msgtype\":\"m.text\"}"
edit_body = ("{\"body\":\"EDIT: Benchmark message\",\"m.new_content\":{\"body\":\"Benchmark message\","
             "\"msgtype\":\"m.text\"},\"m.relates_to\":{\"event_id\":\"$bench\",\"rel_type\":\"m.replace\"},"
             "\"msgtype\":\"m.text\"}")
room_url = f"https://localhost:{port}/_matrix/client/v3/rooms/%21bench:localhost"
url = f"{room_url}/send/m.room.message/{txn}"
curl = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "-H", f"Authorization: Bearer {token}",
        "-H", "Accept: application/json;charset=utf-8,application/json"]
put = ["-X", "PUT", "-H", "Content-Type: application/json;charset=utf-8"]
commands = {
    "corvane": [corvane, "send-message", "-a", f"{work}/creds.json", "-r", "!bench:localhost",
                "-m", "Benchmark message", "-t", txn],
    "corvane, --log-level off": [corvane, "send-message", "-a", f"{work}/creds.json", "-r", "!bench:localhost",
                                 "-m", "Benchmark message", "-t", txn, "--log-level", "off"],
    "curl": curl + put + ["--data-binary", body, url],
    "corvane edit-message": [corvane, "edit-message", "-a", f"{work}/creds.json", "-r", "!bench:localhost",
                             "--id", "$bench", "-m", "Benchmark message", "-t", txn],
    "curl, GET then PUT": curl + [f"{room_url}/event/$bench", "--next"] + curl + put +
                          ["--data-binary", edit_body, url],
}

def once(argv):
    """Wall seconds and peak resident KiB of one run, which must succeed. GNU time starts the
    command, because the peak of a child includes the memory of the process that forked it, and
    time is small where Python is not."""
    report = f"{work}/time.txt"
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if run.returncode != 0 or b"event_id" not in run.stdout:
        raise SystemExit(f"{argv[0]} failed (status {run.returncode}): {run.stdout!r}")
    with open(report) as f:
        return wall, int(f.read().split()[-1])

samples = {name: [] for name in commands}
for name, argv in commands.items():  # one warm-up run each
    once(argv)
for _ in range(runs):
    for name, argv in commands.items():
        samples[name].append(once(argv))

def medians(name):
    return (statistics.median(w for w, _ in samples[name]), statistics.median(m for _, m in samples[name]))

curl_wall, curl_rss = medians("curl")
# An edit is set against curl making its two requests.
baseline = {name: "curl, GET then PUT" if "edit" in name or "GET" in name else "curl" for name in commands}
print(f"{runs} runs each, alternating; medians")
print("%-26s %8s %13s %13s %12s" % ("", "wall ms", "peak RSS KiB", "wall vs curl", "RSS vs curl"))
for name in commands:
    wall, rss = medians(name)
    base_wall, base_rss = medians(baseline[name])
    print(f"{name:26} {wall * 1000:8.2f} {rss:13.0f} {wall / base_wall:12.2f}x {rss / base_rss:11.2f}x")
with open(f"{work}/curl-rss", "w") as f:
    f.write(f"{curl_rss:.0f}\n")
PYTHON
'
curl_rss=$(cat "$work/curl-rss")
daemon_rss=$("$build/corvane_daemon_memory" 2200 | sed -n 's/^ *2200 events.*VmHWM *\([0-9]*\) kB.*/\1/p')
[[ -n "$daemon_rss" ]] || { echo "the daemon's run failed" >&2; exit 1; }
echo
printf '%-26s %13s %12s\n' "" "peak RSS KiB" "RSS vs curl"
printf '%-26s %13s %11sx\n' "daemon, 198 reactions" "$daemon_rss" "$(python3 -c "print(f'{$daemon_rss / $curl_rss:.2f}')")"
for mode in large reply; do
  large=$("$build/corvane_daemon_debug_log" "$mode" 20)
  large_rss=$(sed -n 's/.*VmHWM *\([0-9]*\) kB.*/\1/p' <<<"$large")
  large_ratio=$(sed -n 's/.*ratio *\([0-9.]*\).*/\1/p' <<<"$large")
  [[ -n "$large_rss" && -n "$large_ratio" ]] || { echo "the daemon's $mode run failed: $large" >&2; exit 1; }
  label="daemon, one 20 MiB answer"
  [[ $mode == reply ]] && label="daemon, 20 MiB image reply"
  printf '%-26s %13s %11sx of the answer\n' "$label" "$large_rss" "$large_ratio"
done
