#!/usr/bin/env bash
# The Debian packages that `./dev package` makes: each one unpacks, names the packages it
# needs, and what it installs runs against the demo bus from the unpacked tree.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/packages" >/dev/null)
root=$work/root
for deb in "$work"/packages/*.deb; do
    dpkg-deb -x "$deb" "$root"
done

depends_of() { dpkg-deb -f "$work"/packages/"$1"_*.deb Depends; }
expect_depends() { # package, then what its Depends must name
    local package=$1 depends
    shift
    depends=$(depends_of "$package")
    for needed in "$@"; do
        [[ "$depends" == *"$needed"* ]] || fail "$package does not depend on $needed: $depends"
    done
}
expect_depends libtarvek64-5 libusb-1.0-0 libyaml-cpp
expect_depends libtarvek64-dev libtarvek64-5
expect_depends tarvek-cli libtarvek64-5
expect_depends pravis64 libtarvek64-5 libqt6widgets6
expect_depends gultan libtarvek64-5 libqt6charts6
expect_depends python3-tarvek libtarvek64-5 python3
expect_depends tarvek-tango libtarvek64-5 libtango

usr=$root/usr
[ -f "$usr/lib/udev/rules.d/70-tarvek.rules" ] || fail "no udev rule"
[ -f "$usr/include/tarvek/Tarvek.h" ] || fail "no header"
[ -f "$usr/share/applications/pravis64.desktop" ] || fail "no desktop entry for the scanner"
[ -f "$usr/share/applications/gultan.desktop" ] || fail "no desktop entry for the monitor"
grep -q "^prefix=/usr$" "$usr"/lib/pkgconfig/tarvek64.pc || fail "pkg-config prefix is not /usr"

# The programs find the unpacked library through their RUNPATH.
export TARVEK_SIMULATION=$usr/share/tarvek/examples/demo-bus.yaml
export TARVEK_MACHINE_REGISTRY=$usr/share/tarvek/examples/demo-machine.reg
export TARVEK_USER_REGISTRY=$work/user.reg
export QT_QPA_PLATFORM=offscreen
"$usr/bin/tarvek" list | grep -q "Demo Scope DS-21" || fail "tarvek list does not show the demo scope"
"$usr/bin/Pravis64" --list | grep -q "BenchScope" || fail "Pravis64 --list does not show BenchScope"
"$usr/bin/Gultan" --version >/dev/null || fail "Gultan --version fails"
python_dir=$(dirname "$(find "$usr/lib" -path '*-packages/tarvek/__init__.py' | head -n 1)")
[ -n "$python_dir" ] || fail "no Python package"
TARVEK64_LIBRARY=$usr/lib/libTarvek64.so.5 PYTHONPATH=$(dirname "$python_dir") /usr/bin/python3 -c \
    'import tarvek, sys; sys.exit(0 if any("0x21" in i.resource.lower() for i in tarvek.instruments()) else 1)' ||
    fail "the Python package does not list the demo scope"
echo "the Debian packages unpack, depend on what they use and run on the demo bus"
