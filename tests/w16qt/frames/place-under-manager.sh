#!/usr/bin/env bash
# vexlo and kessa under a window manager (IceWM on the X server this runs on): on a fresh profile
# the manager places vexlo's main window; then each start puts the frame where the last exit
# left it, on the screen with its title bar, six starts in a row. Two kessas side by side are
# told apart by their titles, and their frames lie inside the work area (the task bar's strip
# left free). Usage: place-under-manager.sh VEXLO KESSA DESKTOP (DESKTOP: the folder of the
# window manager's settings, scripts/desktop).
set -euo pipefail
vexlo=$1
kessa=$2
desktop=$3
work=$(mktemp -d)
wm=
kessas=()
trap 'for k in "${kessas[@]}" $wm; do kill "$k" 2>/dev/null; done; rm -rf "$work"' EXIT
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

# "X Y" of the frame of the window of that title on the screen, once the manager has framed it
# and it stays put; with "size", "X Y RIGHT BOTTOM".
frame_place() {
  local name=$1 size=${2:-} last= now extents x y w h
  for _ in $(seq 600); do
    extents=$(xprop -name "$name" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    if [ -n "$extents" ]; then
      x=$(xwininfo -name "$name" | sed -n 's/.*Absolute upper-left X: *//p')
      y=$(xwininfo -name "$name" | sed -n 's/.*Absolute upper-left Y: *//p')
      IFS=, read -r el er et eb <<<"$extents"
      now="$((x - el)) $((y - et))"
      if [ -n "$size" ]; then
        w=$(xwininfo -name "$name" | sed -n 's/.*Width: *//p')
        h=$(xwininfo -name "$name" | sed -n 's/.*Height: *//p')
        now="$now $((x + w + er)) $((y + h + eb))"
      fi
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
  place=$(frame_place Vexlo) || { kill "$pid"; cat "$work/out.txt"; exit 1; }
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

# Two kessas: each titled with its own process id, each frame inside the work area.
read -r ax ay aw ah <<<"$(xprop -root _NET_WORKAREA | sed -n 's/.*= //p' | tr -d ' ' | tr ',' ' ')"
for _ in 1 2; do
  "$kessa" >"$work/kessa.txt" 2>&1 &
  kessas+=($!)
done
for k in "${kessas[@]}"; do
  place=$(frame_place "Kessa (pid $k)" size) || { echo "no window titled \"Kessa (pid $k)\"" >&2; exit 1; }
  echo "kessa $k: frame $place in the work area $ax $ay $aw x $ah"
  read -r x y right bottom <<<"$place"
  if [ "$x" -lt "$ax" ] || [ "$y" -lt "$ay" ] || [ "$right" -gt $((ax + aw)) ] ||
     [ "$bottom" -gt $((ay + ah)) ]; then
    echo "kessa $k: its frame $place leaves the work area" >&2
    exit 1
  fi
done
