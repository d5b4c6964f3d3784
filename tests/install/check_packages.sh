#!/usr/bin/env bash
# The Debian packages that `./dev package` makes: lintian finds no error and no warning in any
# of them; apt can install them all beside what the machine has; they install into a throwaway
# dpkg root, where what they hold runs against the demo bus, and purge from it leaving nothing.
# Ends with "N packages passed, M failed" (a package fails on a lintian finding or a check of
# its own; a failed install or purge fails them all).
#   check_packages.sh PACKAGE_DIR
set -euo pipefail
packages=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvek-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

debs=("$packages"/*.deb)
[ -f "${debs[0]}" ] || { echo "no packages in $packages (./dev package makes them)" >&2; exit 1; }
names=()
for deb in "${debs[@]}"; do
    names+=("$(dpkg-deb -f "$deb" Package)")
done
declare -A faults=()
fail() { # package, what is wrong
    echo "FAIL: $1: $2" >&2
    faults[$1]=1
}
fail_all() { # what is wrong: nothing after it can be checked
    echo "FAIL: $1" >&2
    echo "0 packages passed, ${#names[@]} failed"
    exit 1
}

# --- lintian: errors and warnings, each with its package -----------------------------------
lintian --fail-on none --display-level '>=warning' "${debs[@]}" 2>/dev/null >"$work/lintian" ||
    fail_all "lintian did not run"
while IFS= read -r line; do
    [[ "$line" =~ ^[EW]:\ ([^:]+): ]] && fail "${BASH_REMATCH[1]}" "lintian: $line"
done <"$work/lintian"

# --- what the control data promise ----------------------------------------------------------
expect_field() { # Depends or Recommends, package, then what that field must name
    local field=$1 package=$2 value
    shift 2
    value=$(dpkg-deb -f "$packages/${package}"_*.deb "$field")
    for needed in "$@"; do
        [[ "$value" == *"$needed"* ]] || fail "$package" "its $field does not name $needed: $value"
    done
}
expect_field Depends libtarvek64-5 libusb-1.0-0 libyaml-cpp
expect_field Depends libtarvek64-dev libtarvek64-5
expect_field Depends tarvek-cli libtarvek64-5
expect_field Depends pravis64 libtarvek64-5 libqt6widgets6
expect_field Depends gultan libtarvek64-5 libqt6charts6
expect_field Depends python3-tarvek libtarvek64-5 python3
expect_field Depends tarvek-tango libtarvek64-5 libtango
# The demo bus of every program's documents.
for package in pravis64 tarvek-cli gultan python3-tarvek tarvek-tango libtarvek64-dev; do
    expect_field Recommends "$package" tarvek-demo
done

# The symbols file lists exactly what the library exports.
mkdir "$work/control"
dpkg-deb -e "$packages"/libtarvek64-5_*.deb "$work/control"
touch "$work/control/symbols"  # a missing one lists nothing
listed=$(sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' "$work/control/symbols" | sort)
dpkg-deb -x "$packages"/libtarvek64-5_*.deb "$work/library"
exported=$(find "$work/library" -name libTarvek64.so.5 -exec nm -D --defined-only {} + | awk '{print $3}' | sort)
[ "$listed" = "$exported" ] ||
    fail libtarvek64-5 "symbols file and exports differ: $(diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"

# --- apt resolves every dependency from what the machine has (a simulation only) -------------
apt-get install --simulate --no-install-recommends -o Debug::NoLocking=true "${debs[@]}" \
    >"$work/apt" 2>&1 ||
    { cat "$work/apt" >&2; fail_all "apt cannot install the packages"; }

# --- install into a throwaway root and run what they hold ------------------------------------
# dpkg works on its own database there; the maintainer scripts run outside a chroot with
# DPKG_ROOT set (they then leave the machine's udev alone). Debian's own libraries are the
# machine's: apt checked them above.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() {
    dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends \
        --log=/dev/null "$@" >"$work/dpkg" 2>&1 || { cat "$work/dpkg" >&2; return 1; }
}
dpkg_root --install "${debs[@]}" || fail_all "the packages do not install"
for name in "${names[@]}"; do
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$name")
    [ "$status" = "install ok installed" ] || fail "$name" "is '$status' after installing"
done

usr=$root/usr
for file in "$usr/lib/udev/rules.d/70-tarvek.rules:libtarvek64-5" \
    "$usr/include/tarvek/Tarvek.h:libtarvek64-dev" \
    "$usr/share/applications/pravis64.desktop:pravis64" \
    "$usr/share/applications/gultan.desktop:gultan"; do
    [ -f "${file%:*}" ] || fail "${file#*:}" "holds no ${file%:*}"
done
pc=$(find "$usr/lib" -path '*/pkgconfig/tarvek64.pc')
[[ "$pc" == "$usr"/lib/*-linux-*/pkgconfig/tarvek64.pc ]] ||
    fail libtarvek64-dev "pkg-config file '$pc' is not in the multiarch library folder"
grep -q "^prefix=/usr$" "$pc" || fail libtarvek64-dev "pkg-config prefix is not /usr"
# Installed to /usr, nothing needs a RUNPATH: the loader searches the library's folder.
while IFS= read -r -d '' file; do
    if readelf -d "$file" 2>/dev/null | grep -qE 'RUNPATH|RPATH'; then
        fail "$(dpkg-query --admindir="$root/var/lib/dpkg" -S "/${file#"$root"/}" | cut -d: -f1)" \
            "${file#"$root"} has a RUNPATH"
    fi
done < <(find "$usr" -type f \( -perm -u+x -o -name '*.so*' \) -print0)

LD_LIBRARY_PATH=$(dirname "$(find "$usr/lib" -name libTarvek64.so.5)")
export LD_LIBRARY_PATH
export TARVEK_SIMULATION=$usr/share/tarvek/examples/demo-bus.yaml
export TARVEK_MACHINE_REGISTRY=$usr/share/tarvek/examples/demo-machine.reg
export TARVEK_USER_REGISTRY=$work/user.reg
export QT_QPA_PLATFORM=offscreen
"$usr/bin/tarvek" list | grep -q "Demo Scope DS-21" || fail tarvek-cli "tarvek list does not show the demo scope"
"$usr/bin/Pravis64" --list | grep -q "BenchScope" || fail pravis64 "Pravis64 --list does not show BenchScope"
"$usr/bin/Gultan" --version >/dev/null || fail gultan "Gultan --version fails"
# The example host program builds with the packaged pkg-config file (seen from the throwaway
# root as from /) and runs.
# shellcheck disable=SC2046
if cc -std=c99 -o "$work/host" "$usr/share/tarvek/examples/list_instruments.c" \
    $(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config --cflags --libs tarvek64); then
    "$work/host" | grep -q '4 instrument(s)' || fail libtarvek64-dev "the example host program does not list the bus"
else
    fail libtarvek64-dev "the example host program does not build with the packaged pkg-config file"
fi
[ -f "$usr/lib/python3/dist-packages/tarvek/__init__.py" ] ||
    fail python3-tarvek "the module is not in /usr/lib/python3/dist-packages"
# The module loads the library installed beside it, with no help from the loader's path. The
# import writes byte-code beside it, as one by root does: the purge must take that back too
# (left behind, it made "import tarvek" find an empty package).
env -u LD_LIBRARY_PATH -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX \
    PYTHONPATH="$usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import tarvek, sys; sys.exit(0 if any("0x21" in i.resource.lower() for i in tarvek.instruments()) else 1)' ||
    fail python3-tarvek "the Python package does not list the demo scope"
ls "$usr"/lib/python3/dist-packages/tarvek/__pycache__/*.pyc >/dev/null 2>&1 ||
    fail python3-tarvek "no byte-code beside the module after installing and importing it"

# The documents that the man pages and the header name, beside the packages' other documents.
for file in "$usr/share/doc/libtarvek64-dev/sharing.md:libtarvek64-dev" \
    "$usr/share/doc/tarvek-tango/tango.md:tarvek-tango" \
    "$usr/share/doc/tarvek-cli/cli.md:tarvek-cli" \
    "$usr/share/tarvek/examples/demo-bus.yaml:tarvek-demo" \
    "$usr/share/tarvek/examples/demo-machine.reg:tarvek-demo"; do
    path=${file%:*}
    path=/${path#"$root"/}
    owner=$(dpkg-query --admindir="$root/var/lib/dpkg" -S "$path" 2>/dev/null | cut -d: -f1 || true)
    [ "$owner" = "${file#*:}" ] || fail "${file#*:}" "does not hold $path (${owner:-nobody} does)"
done
# The demo instruments' state, shared in /dev/shm by the programs above: named after FNV-1a of
# the bus file's identity (its folder's device and inode, then its name), it must go with the
# package of the bus file. The key is taken while the folder exists, for after the purge too.
demo_key=$(/usr/bin/python3 -c '
import os, sys
bus = os.path.realpath(sys.argv[1])
folder = os.stat(os.path.dirname(bus))
identity = f"{folder.st_dev:x}:{folder.st_ino:x}/{os.path.basename(bus)}"
key = 0xcbf29ce484222325
for byte in identity.encode():
    key = ((key ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print(f"{key:016x}")' "$TARVEK_SIMULATION")
demo_objects() {
    find /dev/shm -maxdepth 1 -name "tarvek-sim-v4-$demo_key-*" 2>/dev/null
}
[ -n "$(demo_objects)" ] || fail tarvek-demo "the programs left no state of the demo bus in /dev/shm to check its removal with"

# --- purge: nothing of theirs stays ----------------------------------------------------------
dpkg_root --purge "${names[@]}" || fail_all "the packages do not purge"
left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -not -type d)
[ -z "$left" ] || fail_all "purging leaves: $left"
left=$(find "$root/var/lib/dpkg/info" -type f -not -name format)
[ -z "$left" ] || fail_all "purging leaves dpkg records: $left"
left=$(demo_objects)
if [ -n "$left" ]; then
    fail tarvek-demo "purging leaves the demo bus's state: $left"
    rm -f $left
fi

failed=${#faults[@]}
echo "$((${#names[@]} - failed)) packages passed, $failed failed"
[ "$failed" -eq 0 ]
