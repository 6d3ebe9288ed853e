#!/bin/bash
# The Debian package: built with cpack from the build folder, checked with lintian (no errors), then,
# as root, installed with dpkg -i, looked at, and purged again; the machine is left as it was, the
# package removed even when a step fails.
#
#   package_test.sh BUILD_FOLDER
#
# Exit code 77 (skipped) when dpkg-deb, lintian or cpack is missing, and for the install and removal
# when not root or when the package is already installed here (someone's real installation).
set -uo pipefail
build=$1
for tool in dpkg-deb lintian cpack dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d /tmp/pelorin-package-XXXXXX)
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        dpkg --purge pelorin >/dev/null 2>&1 || echo "could not purge pelorin" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== building the package"
SECONDS=0
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pelorin_*.deb)
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes) in ${SECONDS} s"
dpkg-deb -f "$deb" Package Version Depends Recommends Suggests
contents=$(dpkg-deb -c "$deb" | awk '{print $6 $7 $8}')
for path in ./usr/lib/pelorin/pelorin ./usr/lib/pelorin/libvelmorsa.so ./usr/lib/pelorin/cacert/ \
            './usr/bin/pelorin->../lib/pelorin/pelorin' ./usr/lib/jni/libzentarikon.so \
            ./usr/lib/pelorin/pelorin-cli './usr/bin/pelorin-cli->../lib/pelorin/pelorin-cli' \
            ./usr/share/man/man1/pelorin-cli.1.gz \
            ./usr/share/applications/hr.zazudarer.Pelorin.desktop ./usr/share/mime/packages/hr.zazudarer.Pelorin.xml \
            ./usr/share/icons/hicolor/scalable/apps/hr.zazudarer.Pelorin.svg ./usr/share/man/man1/pelorin.1.gz \
            ./usr/share/doc/pelorin/copyright ./usr/share/doc/pelorin/changelog.gz; do
    grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libzip4 libp11-kit0 p11-kit qt6-qpa-plugins; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
done
grep -q softhsm2 <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "SoftHSM2 is not suggested"

echo "== lintian"
SECONDS=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v 'running with root privileges' "$work/lintian.log"
echo "lintian took ${SECONDS} s"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
# Built with Debian's hardening flags, and no ldconfig call: no library of the package is for the
# dynamic linker's cache.
if grep -Eq 'hardening-no-|maintscript-calls-ldconfig' "$work/lintian.log"; then
    fail "lintian: $(grep -E 'hardening-no-|maintscript-calls-ldconfig' "$work/lintian.log" | tr '\n' ' ')"
fi
dpkg-deb -e "$deb" "$work/control"
if grep -qs ldconfig "$work/control/postinst" "$work/control/postrm"; then fail "a maintainer script calls ldconfig"; fi
grep -q qt6-translations-l10n <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Qt's translations are not recommended"

# hardening-check (devscripts) on the program and the libraries: PIE, stack protector, fortified
# functions, RELRO, immediate binding. Not control-flow protection: Debian 12's C start files carry no
# CET mark, so no program linked with them has one.
hardening() {
    local root=$1
    command -v hardening-check >/dev/null || { echo "hardening-check is not installed: not checked"; return 0; }
    hardening-check --nocfprotection "$root/usr/lib/pelorin/pelorin" "$root/usr/lib/pelorin/libvelmorsa.so" \
        "$root/usr/lib/jni/libzentarikon.so" >"$work/hardening.log" 2>&1 || {
        cat "$work/hardening.log" >&2
        fail "hardening-check on the binaries under $root"
    }
    echo "hardening-check: every feature found under $root"
}
echo "== hardening"
dpkg-deb -x "$deb" "$work/root"
hardening "$work/root"

echo "== manual page"
if command -v man >/dev/null; then
    for page in pelorin.1 pelorin-cli.1; do
        warnings=$(MANWIDTH=80 man --warnings -l "$build/packaging/$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "the manual page $page has formatting warnings: $warnings"
    done
fi
for section in "EXIT STATUS" "PELORIN_PIN_FD" "registry.ini" "\-\-version"; do
    zcat "$build/packaging/pelorin.1.gz" | grep -qF -- "$section" || fail "the manual page lacks $section"
done

if [ "$(id -u)" -ne 0 ]; then echo "not root: install and removal skipped"; exit 77; fi
if dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -q installed; then
    echo "pelorin is installed on this machine already: install and removal skipped"; exit 77
fi

echo "== dpkg -i"
# Other build folders of this machine may run this test at the same time: one at a time through dpkg.
exec 9>/tmp/pelorin-package-test.lock
flock 9
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ "$(readlink -f /usr/bin/pelorin)" = /usr/lib/pelorin/pelorin ] || fail "/usr/bin/pelorin does not lead to the program folder"
/usr/bin/pelorin --version | grep -q '^pelorin (ORVIN Potpis datoteka) ' || fail "pelorin --version"
[ "$(readlink -f /usr/bin/pelorin-cli)" = /usr/lib/pelorin/pelorin-cli ] || fail "/usr/bin/pelorin-cli does not lead to the program folder"
/usr/bin/pelorin-cli --help | grep -q '^Uporaba: pelorin-cli ' || fail "pelorin-cli --help"
if command -v update-desktop-database >/dev/null; then
    grep -q 'application/x-pelorin-encrypted=.*hr.zazudarer.Pelorin.desktop' /usr/share/applications/mimeinfo.cache ||
        fail "the desktop entry was not registered for the encrypted bank files"
fi
grep -q 'application/x-pelorin-encrypted:\*\.enc' /usr/share/mime/globs2 || fail "the MIME types were not registered"
hardening ""
dpkg -L pelorin >"$work/files"

echo "== dpkg --purge"
dpkg --purge pelorin >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
installed=0
while read -r path; do
    [ "$path" = /. ] && continue
    # Folders the package shares with others stay.
    if [ -e "$path" ] && ! [ -d "$path" ]; then fail "left behind: $path"; fi
done <"$work/files"
for folder in /usr/lib/pelorin /usr/share/doc/pelorin; do [ -e "$folder" ] && fail "left behind: $folder"; done
grep -q pelorin /usr/share/applications/mimeinfo.cache 2>/dev/null && fail "the desktop entry is still registered"
grep -q x-pelorin /usr/share/mime/globs2 && fail "the MIME types are still registered"
echo "installed and purged: nothing left behind"
