#!/usr/bin/env bash
# Installs what is missing, builds the Linux program and runs it.
#   scripts/run.sh            a demo: a local stand-in service and a scratch home folder
#   scripts/run.sh ARGS...    the program itself with ARGS, for real
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target quorvanta-setup >/dev/null
program="$PWD/build/linux/quorvanta-setup"

if [ $# -gt 0 ]; then
  exec "$program" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvanta-demo.XXXXXX")
home="$scratch/home"
mkdir -p "$home"
port=$(/usr/bin/python3 tests/e2e/stand_in_service.py start --state-dir "$scratch/service")
trap '/usr/bin/python3 tests/e2e/stand_in_service.py stop --state-dir "$scratch/service" >/dev/null 2>&1 || true' EXIT

cat <<INFO
Demo: a stand-in service listens on http://127.0.0.1:$port and accepts any key.
Files are written under $home, never into your own home folder.

INFO
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  CODEX_HOME="$home/.codex" "$program" --endpoint "http://127.0.0.1:$port" || status=$?

echo
echo "Exit code $status. Files written (each replaced file keeps its previous content as .bak):"
find "$home" -type f | sort | sed 's/^/  /'
exit "$status"
