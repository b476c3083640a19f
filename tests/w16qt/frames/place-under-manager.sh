#!/usr/bin/env bash
# vexlo and kessa under a window manager (IceWM on the X server this runs on): on a fresh profile
# the manager places vexlo's main window; then each start puts the frame where the last exit
# left it, on the screen with its title bar, six starts in a row. Two kessas side by side are
# told apart by their titles, and their frames lie inside the work area (the task bar's strip
# left free). A stop while the person works in kessa leaves kessa on top, and gives it the
# keyboard back when it ends. The single-step dialog's first place leaves vexlo's menu bar
# uncovered. Usage: place-under-manager.sh VEXLO KESSA DESKTOP (DESKTOP: the folder of the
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
  local name=$1 size=${2:-} last='' now extents x y w h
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
read -r ax ay aw ah _ <<<"$(xprop -root _NET_WORKAREA | sed -n 's/.*= //p' | tr -d ' ' | tr ',' ' ')"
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

# A stop while the person works in kessa: the single-step dialog comes up without lifting vexlo
# over kessa, and when the stop ends (here by turning single step off in the menu) the window
# the person was in has the keyboard again and is on top of vexlo, whether or not the person
# went to the dialog in between.
for k in "${kessas[@]}"; do kill "$k" 2>/dev/null || true; done
kessas=()
config=$XDG_CONFIG_HOME/w16/WIN.INI
printf '[Vexlo]\nTop=100\nLeft=100\nRight=900\nBottom=600\nBreakProto0=2\nBreakAtom0=0\n' >"$config"
active_window() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'; }
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ','; }
window_of() {
  { xwininfo -name "$1" 2>/dev/null || true; } | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p'
}
for visit in no yes; do
  rm -f "$work/go"
  # Single step on, File > Start Kessa; at go, single step off.
  printf 'menu 568\nmenu 564\nawait file %s 120000\nmenu 568\nwait 60000\n' "$work/go" >"$work/script.txt"
  W16_SCRIPT=$work/script.txt "$vexlo" >"$work/out.txt" 2>&1 &
  pid=$!
  dialog=
  for _ in $(seq 600); do
    dialog=$(window_of "Atom Single Step")
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "no stop came" >&2; kill "$pid"; exit 1; }
  sleep 0.5
  before=$(active_window)
  name=$(xprop -id "$before" WM_NAME 2>/dev/null)
  kpid=$(xprop -id "$before" _NET_WM_PID 2>/dev/null | sed -n 's/.*= //p')
  case "$name" in
    *'"Kessa'*) ;;
    *) echo "at the stop the keyboard is not in kessa: $name" >&2; kill "$pid"; exit 1 ;;
  esac
  kessas+=("$kpid")
  vexlo_window=$(window_of Vexlo)
  vexlo_below() { # vexlo's main window stands below the window the person was in
    local order below
    order=$(stacking)
    below=${order%%"$before"*}
    [ "$below" != "$order" ] && [ "${below#*"$vexlo_window"}" != "$below" ]
  }
  vexlo_below || { echo "visit $visit: the stop lifted vexlo over kessa" >&2; exit 1; }
  if [ "$visit" = yes ]; then
    icesh -w "$dialog" activate
    for _ in $(seq 100); do [ "$(active_window)" = "$dialog" ] && break; sleep 0.1; done
  fi
  touch "$work/go"
  for _ in $(seq 300); do [ -z "$(window_of "Atom Single Step")" ] && break; sleep 0.1; done
  for _ in $(seq 100); do [ "$(active_window)" = "$before" ] && break; sleep 0.1; done
  now=$(active_window)
  order=$(stacking)
  echo "visit $visit: active before $before, after $now; stacking $order (vexlo $vexlo_window)"
  if [ "$now" != "$before" ]; then
    echo "visit $visit: the keyboard went to $(xprop -id "$now" WM_NAME), not back to $name" >&2
    exit 1
  fi
  vexlo_below || { echo "visit $visit: vexlo came over the window the person was in" >&2; exit 1; }
  kill "$pid" ${kpid:+"$kpid"} 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

# The first stop on a fresh profile (vexlo where the manager put it, no place kept for the
# dialog): the single-step dialog's frame, title bar and all, lies below vexlo's menu bar. The
# menu bar is no X window of its own: its bottom edge is vexlo's client window's top on the
# screen (from the X server) plus the bar's bottom within that window (from vexlo's "places").
printf '[Vexlo]\nBreakProto0=2\nBreakAtom0=0\n' >"$config"
rm -f "$work/go" "$work/places.txt"
printf 'menu 568\nmenu 564\nawait file %s 120000\nplaces %s\nmenu 568\nwait 60000\n' \
  "$work/go" "$work/places.txt" >"$work/script.txt"
W16_SCRIPT=$work/script.txt "$vexlo" >"$work/out.txt" 2>&1 &
pid=$!
dialog_place=$(frame_place "Atom Single Step") || { kill "$pid"; cat "$work/out.txt"; exit 1; }
kpid=$(xwininfo -root -tree | sed -n 's/.*"Kessa (pid \([0-9]*\))".*/\1/p' | head -n 1)
kessas+=(${kpid:+"$kpid"})
touch "$work/go"
for _ in $(seq 300); do [ -e "$work/places.txt" ] && break; sleep 0.1; done
[ -e "$work/places.txt" ] || { echo "vexlo wrote no places" >&2; kill "$pid"; cat "$work/out.txt"; exit 1; }
read -r _ _ _ _ _ _ _ _ cy _ _ _ _ my _ mh <<<"$(grep '^"Vexlo" ' "$work/places.txt")"
if [ -z "${mh:-}" ]; then
  echo "vexlo's places name no menu bar:" >&2
  cat "$work/places.txt" >&2
  exit 1
fi
client_y=$(xwininfo -name Vexlo | sed -n 's/.*Absolute upper-left Y: *//p')
if [ "$client_y" != "$cy" ]; then
  echo "vexlo has its client window at y $cy, the X server at y $client_y" >&2
  exit 1
fi
menu_bottom=$((client_y + my - cy + mh))
read -r _ dialog_top <<<"$dialog_place"
echo "first stop: the dialog's frame at $dialog_place, vexlo's menu bar ends at y $menu_bottom"
if [ "$dialog_top" -lt "$menu_bottom" ]; then
  echo "the dialog's first place covers vexlo's menu bar: its frame's top $dialog_top is above $menu_bottom" >&2
  exit 1
fi
kill "$pid" ${kpid:+"$kpid"} 2>/dev/null || true
wait "$pid" 2>/dev/null || true
