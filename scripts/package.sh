#!/bin/sh
# Builds the Debian package from this tree and checks it:
#   scripts/package.sh [--install] [OUTDIR]
# The package (tarnmail_<version>_<arch>.deb) lands in OUTDIR (default
# build-deb/). The check runs lintian (errors fail), lists the package,
# unpacks it into a throw-away root, verifies the systemd unit there, and
# starts the unpacked program on a copy of the example home, which must say
# that the mailbox is disabled and answer a telnet caller with "login:".
# With --install (as root, on a machine that may be changed: CI) it also
# installs the package, checks the user, the home and the enabled unit,
# removes it (the home stays) and purges it (the home goes).
set -eu
install=0
if [ "${1:-}" = "--install" ]; then install=1; shift; fi
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as git sees it (tracked and new files, nothing ignored), so that
# build directories of the work tree stay out of the source.
src="$work/tarnmail"
mkdir -p "$src"
(cd "$top" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$src")
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1) || {
    tail -50 "$work/build.log"; exit 1; }
deb=$(ls "$work"/tarnmail_*.deb)
cp "$deb" "$out/"
deb="$out/$(basename "$deb")"
echo "package: $deb"

lintian --fail-on error "$deb"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/sbin/tarnmail ./lib/systemd/system/tarnmail.service ./usr/share/man/man8/tarnmail.8.gz \
         ./usr/share/man/man5/init.trn.5.gz ./usr/share/man/man5/link.trn.5.gz \
         ./usr/share/man/man5/fwd.trn.5.gz ./usr/share/man/man5/crontab.trn.5.gz \
         ./usr/share/tarnmail/home/init.trn ./usr/share/tarnmail/msg/help.gb ./etc/logrotate.d/tarnmail; do
    grep -qx "$f" "$work/contents" || { echo "missing from the package: $f"; exit 1; }
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The unit is verified on this machine's systemd, pointed at the unpacked
# program (a bare root has no /bin/sh and no targets to verify against).
if command -v systemd-analyze >/dev/null; then
    mkdir "$work/units"
    sed "s|^ExecStart=/usr/sbin/tarnmail|ExecStart=$root/usr/sbin/tarnmail|" \
        "$root/lib/systemd/system/tarnmail.service" >"$work/units/tarnmail.service"
    SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify --man=no "$work/units/tarnmail.service"
fi
python3 "$top/tests/e2e/harness/installed.py" "$root"

if [ "$install" = 1 ]; then
    home=/var/lib/tarnmail
    [ ! -e "$home" ] || { echo "$home exists already: not installing here"; exit 1; }
    dpkg -i "$deb" >/dev/null
    getent passwd tarnmail >/dev/null || { echo "no user tarnmail"; exit 1; }
    [ "$(stat -c %U "$home/init.trn")" = tarnmail ] || { echo "home not owned by tarnmail"; exit 1; }
    grep -qx "disable 1" "$home/init.trn" || { echo "the installed mailbox is not disabled"; exit 1; }
    [ -L /etc/systemd/system/multi-user.target.wants/tarnmail.service ] || { echo "unit not enabled"; exit 1; }
    # The service's first start, as the service user.
    TARNMAIL_HOME=$home timeout 3 setpriv --reuid=tarnmail --regid=tarnmail --clear-groups \
        /usr/sbin/tarnmail /N >/dev/null 2>&1 || true
    [ -f "$home/users4.trn" ] || { echo "the service user could not set up the home"; exit 1; }
    dpkg -r tarnmail >/dev/null
    [ -f "$home/users4.trn" ] || { echo "remove deleted the home"; exit 1; }
    dpkg -P tarnmail >/dev/null
    [ ! -e "$home" ] || { echo "purge left the home"; exit 1; }
    echo "install, remove and purge checked"
fi
echo "package check passed"
