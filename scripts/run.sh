#!/bin/sh
# Builds the mailbox and starts it on a demo home directory (./home).
#   scripts/run.sh            console on this terminal
#   scripts/run.sh /N         headless, as a service runs
# The demo home is made on first start: the mailbox N0BBS, enabled, with
# telnet on 127.0.0.1:6300 and the web pages and mail doors on 127.0.0.1.
# Set TARNMAIL_HOME to use another directory.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNMAIL_BENCH=OFF >/dev/null
cmake --build build -j "$jobs" --target tarnmail
home=${TARNMAIL_HOME:-$top/home}
mkdir -p "$home"
if [ ! -f "$home/init.trn" ]; then
  cat > "$home/init.trn" <<'INI'
; demo mailbox made by scripts/run.sh: change the calls before going on the air
boxaddress N0BBS.#TEST.USA.NOAM
sysopcall N0SYS
disable 0
pcisutc 1
INI
fi
if [ ! -f "$home/link.trn" ]; then
  cat > "$home/link.trn" <<'LINK'
; link interfaces of the demo mailbox
telnet 127.0.0.1:6300
agw off
http 127.0.0.1:6380
smtp 127.0.0.1:6325
pop3 127.0.0.1:6310
nntp 127.0.0.1:6319
LINK
fi
export TARNMAIL_HOME="$home"
exec "$top/build/tarnmail" "$@"
