# Shared by the end-to-end scripts: a throw-away home and a wait.

# A private home, settings folder and temporary folder under $1.
use_throwaway_home() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share
  export TMPDIR=$1/tmp XDG_RUNTIME_DIR=$1/run
  mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# wait_for SECONDS COMMAND...: until the command succeeds, or fails the script.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "timed out: $*" >&2; return 1; }
    sleep 0.2
  done
}
