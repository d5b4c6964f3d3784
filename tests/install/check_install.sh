#!/usr/bin/env bash
# `cmake --install` gives host programs what they need: the library with its soname, the
# header, a pkg-config file and a CMake package that both build and run a host program; and
# the installed programs start without any help from the environment.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
prefix=$work/prefix
# The simulated instruments of the bus keep their state in shared memory beyond the programs.
clean_up() {
    if [ -x "$prefix/bin/tarvek" ]; then
        "$prefix/bin/tarvek" sim reset >/dev/null || true
    fi
    rm -rf "$work"
}
trap clean_up EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libTarvek64.so.5' -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || { echo "no libTarvek64.so.5 installed"; exit 1; }
[ -f "$prefix/include/tarvek/Tarvek.h" ] || { echo "no header installed"; exit 1; }
[ -f "$prefix/lib/udev/rules.d/70-tarvek.rules" ] || { echo "no udev rule installed"; exit 1; }
soname=$(objdump -p "$libdir/libTarvek64.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libTarvek64.so.5" ] || { echo "soname is '$soname'"; exit 1; }

cp "$source/examples/demo-bus.yaml" "$work/bus.yaml"
export TARVEK_SIMULATION=$work/bus.yaml
export TARVEK_MACHINE_REGISTRY=$work/machine.reg TARVEK_USER_REGISTRY=$work/user.reg

# Installed programs find the library through their RUNPATH, without LD_LIBRARY_PATH.
for program in "$prefix"/bin/*; do
    [ -x "$program" ] || continue
    if ldd "$program" | grep -q 'libTarvek64.so.5 => not found'; then
        echo "$(basename "$program") does not find the installed library"
        exit 1
    fi
done
[ -x "$prefix/bin/tarvek" ] && { "$prefix/bin/tarvek" list | grep -q 'Demo Scope' || { echo "installed tarvek does not list the bus"; exit 1; }; }

# pkg-config, with plain paths; a host program outside the system's folders needs
# LD_LIBRARY_PATH (or an rpath) to run.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# (pkg-config ends its output with a space: the words are compared)
cflags=$(echo $(pkg-config --cflags tarvek64))
libs=$(echo $(pkg-config --libs tarvek64))
[ "$cflags" = "-I$prefix/include" ] || { echo "pkg-config --cflags: $cflags"; exit 1; }
[ "$libs" = "-L$libdir -lTarvek64" ] || { echo "pkg-config --libs: $libs"; exit 1; }
export LD_LIBRARY_PATH=$libdir
# shellcheck disable=SC2046
cc -std=c99 -o "$work/with_pkgconfig" "$source/examples/list_instruments.c" $(pkg-config --cflags --libs tarvek64)
"$work/with_pkgconfig" | grep -q '4 instrument(s)' || { echo "pkg-config build does not list the bus"; exit 1; }

# CMake package
mkdir -p "$work/consumer"
cp "$source/examples/list_instruments.c" "$work/consumer/"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(Consumer C)
find_package(Tarvek64 5 REQUIRED)
add_executable(consumer list_instruments.c)
target_link_libraries(consumer PRIVATE Tarvek::Tarvek64)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/consumer" | grep -q '4 instrument(s)' || { echo "CMake build does not list the bus"; exit 1; }

# ./dev uninstall takes it all back: the manifest's files, the byte-code that an import made
# beside the Python module, and the folders of their own (the prefix's common ones may stay).
module=$(find "$prefix" -name __init__.py -path '*/tarvek/__init__.py' -printf '%h\n' | head -n 1)
if [ -n "$module" ]; then
    env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX PYTHONPATH="$(dirname "$module")" \
        /usr/bin/python3 -c 'import tarvek' || { echo "the installed Python module does not import"; exit 1; }
    [ -d "$module/__pycache__" ] || { echo "importing made no byte-code to take back"; exit 1; }
fi
[ -x "$prefix/bin/tarvek" ] && "$prefix/bin/tarvek" sim reset >/dev/null
"$source/dev" uninstall "$build" >/dev/null
left=$(find "$prefix" \( -not -type d -o -iname '*tarvek*' \) -print)
[ -z "$left" ] || { echo "./dev uninstall leaves: $left"; exit 1; }
echo "installed library, header, pkg-config file and CMake package work, and uninstall"
