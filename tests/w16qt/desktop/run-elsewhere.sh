#!/usr/bin/env bash
# ./run started from another folder: the program runs there, so what it writes (here a
# screenshot named by a relative path) lands in that folder, never in the repository.
set -euo pipefail
repo="$1"
here="$(mktemp -d)"
trap 'rm -rf "$here"' EXIT
printf 'wait 200\nscreen run-elsewhere.png\n' >"$here/script.txt"
# A profile and a monitor socket of its own, apart from the other tests' programs.
mkdir -m 700 "$here/config" "$here/runtime"
export XDG_CONFIG_HOME="$here/config" XDG_RUNTIME_DIR="$here/runtime"
rm -f "$repo/run-elsewhere.png"
cd "$here"
QT_QPA_PLATFORM=offscreen W16_SCRIPT=script.txt timeout 120 "$repo/run" >/dev/null
if [ -e "$repo/run-elsewhere.png" ]; then
  rm -f "$repo/run-elsewhere.png"
  echo "the program ran in the repository, not in the caller's folder" >&2
  exit 1
fi
[ -s "$here/run-elsewhere.png" ] || { echo "no screenshot in the caller's folder" >&2; exit 1; }
echo "ran in the caller's folder"
