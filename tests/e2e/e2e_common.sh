# Shared by the end-to-end scripts: a throw-away home and a wait.

# A private home, settings folder and temporary folder under $1.
use_throwaway_home() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share
  export TMPDIR=$1/tmp XDG_RUNTIME_DIR=$1/run
  mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# A work folder with a throw-away home in it, for the whole script: at its
# end the server (descriptor 3) and Kavio (kavio_pid) are stopped and the
# folder is removed. A script that must do more first defines
# before_cleanup.
begin_e2e() {
  work=$(mktemp -d)
  trap end_e2e EXIT
  use_throwaway_home "$work"
}

end_e2e() {
  exec 3>&- 2>/dev/null || true
  if declare -F before_cleanup >/dev/null; then before_cleanup; fi
  if [ -n "${kavio_pid:-}" ]; then kill "$kavio_pid" 2>/dev/null && wait "$kavio_pid" 2>/dev/null; fi
  if declare -F after_cleanup >/dev/null; then after_cleanup; fi
  rm -rf "$work"
}

# search_windows XDOTOOL-SEARCH-ARGUMENTS...: the windows' ids. xdotool's
# search walks every window, and one that goes away meanwhile (a browser
# makes and drops many) fails it with BadWindow: it is asked again then.
search_windows() {
  local try
  for try in 1 2 3 4 5; do
    xdotool search "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# What a person would see, and what runs, for a step that timed out.
e2e_state() {
  echo "visible windows:"
  local window
  for window in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "  $(xdotool getwindowname "$window" 2>/dev/null)"
  done
  echo "processes:"
  ps -o pid,etime,stat,args -C kavio,kavio-browser-host,kavio-browser-h 2>/dev/null || true
  # Where each of Kavio's threads is, so a wait that timed out names what held it.
  local pid
  for pid in $(pgrep -x kavio 2>/dev/null); do
    echo "threads of $pid:"
    local task
    for task in /proc/"$pid"/task/*; do
      echo "  $(cat "$task/comm" 2>/dev/null) $(awk '{print $3}' "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)"
    done
    if command -v gdb >/dev/null; then
      timeout 30 gdb -batch -nx -p "$pid" -ex 'thread apply all bt 20' 2>/dev/null | grep -E '^(Thread|#)' || true
    fi
  done
}

# wait_for SECONDS COMMAND...: until the command succeeds, or fails the script.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "timed out: $*" >&2; e2e_state >&2; return 1; }
    sleep 0.2
  done
}

# The downloads folder the settings hold (and no clipboard pre-fill), before
# Kavio starts. Needs use_throwaway_home first.
store_downloads_folder() {
  mkdir -p "$XDG_CONFIG_HOME/Quillmere"
  printf '[General]\nDownloadsFolder=%s\nURLInClipboard=0\n' "$1" > "$XDG_CONFIG_HOME/Quillmere/Kavio.conf"
}

# serve_video SERVE_FILE FILE ADDRESS [MIB_PER_SECOND]: a local server that
# answers ADDRESS with FILE as the proxy of the programs started after it.
# It runs while descriptor 3 is open.
serve_video() {
  coproc SERVER { "$@"; }
  exec 3>&"${SERVER[1]}"
  local port
  read -r port <&"${SERVER[0]}"
  export http_proxy=http://127.0.0.1:$port
}

kavio_title='^Kavio - Flash Video To Desktop Software$'

# start_kavio KAVIO [FOLDER]: the real program on the display, started in
# FOLDER (the file picker opens there), and its main window focused; sets
# kavio_pid and main.
start_kavio() {
  (cd "${2:-.}" && QT_QPA_PLATFORM=xcb exec "$1") &
  kavio_pid=$!
  wait_for 20 xdotool search --onlyvisible --name "$kavio_title"
  main=$(xdotool search --onlyvisible --name "$kavio_title" | head -1)
  xdotool windowfocus --sync "$main"
}

# add_video NAME ADDRESS: a row added through the Add dialog, by the keyboard.
add_video() {
  xdotool key --window "$main" Insert
  wait_for 10 xdotool search --name '^Kavio - Add$'
  local add
  add=$(xdotool search --name '^Kavio - Add$' | head -1)
  xdotool windowfocus --sync "$add"
  xdotool type --delay 20 "$1"
  xdotool key Return
  xdotool type --delay 5 "$2"
  xdotool key Return
  wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kavio - Add$'"
  xdotool windowfocus --sync "$main"
}
