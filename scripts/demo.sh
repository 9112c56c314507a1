#!/usr/bin/env bash
# Shows cvncmd at work: runs it against the gateway emulator (e2e/gateway_emulator.py), a
# healthy VRX gateway played on loopback inside a private network namespace, first with
# --all and then with a short --load. Needs root for the namespace and a build in build/.
# The results files go to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cvncmd=$root/build/cmd/cvncmd
[ -x "$cvncmd" ] || { echo "$cvncmd is missing: build first (see README.md)." >&2; exit 1; }

if [ -z "${CVN_IN_NETNS:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
    cat <<TEXT
The demo plays the gateway on loopback inside a private network namespace, which needs root
(run it again with sudo). Without root, run cvncmd against your real VRX gateway instead:

  $cvncmd --ip <gateway name or address> --all
  $cvncmd --ip <gateway name or address> --load --time 10

TEXT
    exit 0
  fi
  exec unshare -n env CVN_IN_NETNS=1 bash "$0" "$@"
fi

ip link set lo up
ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
gateway=127.0.0.2
out=$root/build/demo
mkdir -p "$out"
cat > "$out/emulator.json" <<JSON
{"listen": ["$gateway"], "packet_log": "$out/emulator-packets.jsonl",
 "ground_truth": "$out/emulator-groundtruth.jsonl", "ready_file": "$out/emulator.ready"}
JSON
rm -f "$out/emulator.ready"
python3 "$root/e2e/gateway_emulator.py" "$out/emulator.json" >/dev/null 2>"$out/emulator.err" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$out/emulator.ready" ] && break
  kill -0 "$emulator" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$out/emulator.ready" ]; then
  echo "The gateway emulator did not start:" >&2
  cat "$out/emulator.err" >&2
  exit 1
fi

cd "$out"
echo "\$ cvncmd --ip $gateway --all"
status=0
"$cvncmd" --ip "$gateway" --all || status=$?
echo "(exit code $status)"
echo
echo "\$ cvncmd --ip $gateway --load --time 10 --csv --cfile load.csv"
status=0
"$cvncmd" --ip "$gateway" --load --time 10 --csv --cfile load.csv || status=$?
echo "(exit code $status)"
echo
echo "Results files in $out: cvncmd_results.json, cv_net_stats.csv (from --all) and load.csv."
