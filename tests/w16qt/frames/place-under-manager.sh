#!/usr/bin/env bash
# vexlo under a window manager (IceWM on the X server this runs on): on a fresh profile the
# manager places the main window; then each start puts the frame where the last exit left it,
# on the screen with its title bar, six starts in a row. Usage: place-under-manager.sh VEXLO DESKTOP
# (DESKTOP: the folder of the window manager's settings, scripts/desktop).
set -euo pipefail
vexlo=$1
desktop=$2
work=$(mktemp -d)
wm=
trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM W16_DISPLAY

ICEWM_PRIVCFG=$desktop icewm -c "$desktop/icewm-preferences" -t win95/default.theme \
  >"$work/wm.log" 2>&1 &
wm=$!
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

# "X Y" of the window's frame on the screen, once the manager has framed it and it stays put.
frame_place() {
  local last= now extents x y
  for _ in $(seq 600); do
    extents=$(xprop -name Vexlo _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    if [ -n "$extents" ]; then
      x=$(xwininfo -name Vexlo | sed -n 's/.*Absolute upper-left X: *//p')
      y=$(xwininfo -name Vexlo | sed -n 's/.*Absolute upper-left Y: *//p')
      now="$((x - ${extents%%,*})) $((y - $(echo "$extents" | cut -d, -f3)))"
      [ "$now" = "$last" ] && { echo "$now"; return 0; }
      last=$now
    fi
    sleep 0.2
  done
  echo "the window was never framed" >&2
  return 1
}

first=
for start in 1 2 3 4 5 6; do
  rm -f "$work/go"
  printf 'await file %s 120000\n' "$work/go" >"$work/script.txt"
  W16_SCRIPT=$work/script.txt "$vexlo" >"$work/out.txt" 2>&1 &
  pid=$!
  place=$(frame_place) || { kill "$pid"; cat "$work/out.txt"; exit 1; }
  touch "$work/go"
  wait "$pid"
  stored=$(grep -E '^(Top|Left|Right|Bottom)=' "$XDG_CONFIG_HOME/w16/WIN.INI" | tr '\n' ' ')
  echo "start $start: frame at $place; written $stored"
  read -r x y <<<"$place"
  if [ "$x" -lt 0 ] || [ "$y" -lt 0 ]; then
    echo "start $start: the frame is off the screen at $place" >&2
    exit 1
  fi
  if [ -z "$first" ]; then
    first=$place
  elif [ "$place" != "$first" ]; then
    echo "start $start: the frame moved from $first to $place" >&2
    exit 1
  fi
done
