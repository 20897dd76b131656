#!/usr/bin/env bash
# Runs a command inside a private session bus with a freshly made, unlocked gnome-keyring, so tests talk to a
# real Secret Service without ever touching the user's own bus or keyring.
#   tests/support/with-secret-store.sh COMMAND [ARGS...]
# The command's exit code is passed on; 77 means the tools to make a store are missing.
# Inside, LUMETRA_TEST_SECRET_STORE=1 is set, and "$LUMETRA_TEST_SECRET_STORE_SCRIPT --restart" stops the
# keyring and starts it again on the same files (for tests of a store that goes away and comes back).
set -euo pipefail

pid_file() { echo "$XDG_RUNTIME_DIR/lumetra-test-keyring.pid"; }

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# Starts the keyring (its password comes on stdin: a throwaway one for a throwaway keyring) and waits until
# it owns its bus name.
start_keyring() {
  printf 'lumetra-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >"$(pid_file)"
  for _ in $(seq 200); do
    owned && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "with-secret-store: gnome-keyring-daemon exited early" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "with-secret-store: the keyring did not appear on the bus" >&2
  return 1
}

# Stops the keyring this script started, by the pid it wrote down.
stop_keyring() {
  local pid
  pid=$(cat "$(pid_file)" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  for _ in $(seq 200); do
    owned || break
    sleep 0.05
  done
  rm -f "$(pid_file)"
}

if [ "${1:-}" = --restart ] && [ "${LUMETRA_TEST_SECRET_STORE:-}" = 1 ]; then
  stop_keyring
  start_keyring
  exit
fi

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

if [ "${LUMETRA_SECRET_STORE_INNER:-}" != 1 ]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "with-secret-store: $tool not found" >&2
      exit 77
    fi
  done
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-secret-store.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
  # Everything the keyring reads or writes lives under the scratch folder.
  status=0
  env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
      XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" \
      LUMETRA_SECRET_STORE_INNER=1 \
      dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus.
trap stop_keyring EXIT
start_keyring
unset LUMETRA_SECRET_STORE_INNER
# Tests that write to a secret store only do so when they see this, never on the user's own keyring.
export LUMETRA_TEST_SECRET_STORE=1
LUMETRA_TEST_SECRET_STORE_SCRIPT=$(readlink -f "$0")
export LUMETRA_TEST_SECRET_STORE_SCRIPT
status=0
"$@" || status=$?
exit "$status"
