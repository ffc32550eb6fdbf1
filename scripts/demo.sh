#!/bin/sh
# Builds the daemon, the demo and the web panel, then runs the whole gateway
# network on loopback: no root, no sound card, nothing outside the tree. The
# panel listens beside it on http://127.0.0.1:8088/ (PANEL_PORT=<port> picks
# another; choose its password at the first visit). Stop it with Ctrl-C; the
# summary follows and the gateway's audio is left in demo-out/played.wav.
# Options go to the demo (--duration-s N, --talk-period-ms MS,
# --cos-period-ms MS, --tot-s N, --drop-after-s N, --out DIR, --help).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --runtime
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vokar-appliance-local vokar-demo vokar-panel-local -j"$(nproc)"

port=${PANEL_PORT:-8088}
state=build/panel-demo
mkdir -p "$state"
cat >"$state/panel.json" <<JSON
{"address": "127.0.0.1", "port": $port, "root": "$PWD/build/root", "password_file": "$PWD/$state/password"}
JSON
# The panel accepts the test sound card's name, as the daemon does.
ALSA_CONFIG_PATH="$PWD/tests/support/fakes/alsa-test.conf" build/panel/vokar-panel-local --config "$state/panel.json" \
    2>"$state/panel.log" &
panel=$!
trap 'kill $panel 2>/dev/null || true' EXIT INT TERM
sleep 0.3
if ! kill -0 $panel 2>/dev/null; then
    cat "$state/panel.log" >&2
    echo "demo.sh: the panel did not start (is port $port in use? PANEL_PORT=<port> picks another)" >&2
    exit 1
fi
echo "Web panel: http://127.0.0.1:$port/ (choose its password at the first visit)"
sleep 2
build/tools/demo/vokar-demo "$@"
