#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the project into a temporary prefix and builds a C consumer against
# it twice, through find_package and through pkg-config, then runs both on a
# bundled stream.
set -euo pipefail
build_dir=$1 source_dir=$2 stream=$3 record=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log"
test -f "$prefix/include/ZqHevcParser.h"
libdir=$(dirname "$(find "$prefix" -name 'libZqHevcParserlib.so.1' | head -n1)")
test -n "$libdir"

# find_package
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" > "$work/configure.log"
cmake --build "$work/cmake-build" > "$work/build.log"
"$work/cmake-build/consumer" "$stream" "$record"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$source_dir/tests/install/consumer/consumer.c" \
  $(pkg-config --cflags --libs zqhevcparser) -Wl,-rpath,"$(pkg-config --variable=libdir zqhevcparser)"
"$work/consumer-pc" "$stream" "$record"

# The installed checker runs from the prefix.
"$prefix/bin/hevcparse" --quiet "$stream" > "$work/hevcparse.log"
# With its man page and bash completion.
test -f "$prefix/share/man/man1/hevcparse.1"
test -f "$prefix/share/bash-completion/completions/hevcparse"

# The installed GStreamer element (when the build has it) loads from the
# prefix and finds the installed library there.
if [ -f "$build_dir/gst/libgsthevccheck.so" ] && command -v gst-inspect-1.0 > /dev/null; then
  plugin=$(find "$prefix" -name libgsthevccheck.so | head -n1)
  test -n "$plugin"
  GST_PLUGIN_PATH=$(dirname "$plugin") GST_REGISTRY=$work/registry.bin \
    gst-inspect-1.0 hevccheck > "$work/inspect.log"
  grep -q "Filename  *$plugin" "$work/inspect.log"
fi

# The installed library carries its SONAME.
objdump -p "$libdir/libZqHevcParserlib.so.1" | grep -q 'SONAME *libZqHevcParserlib.so.1'
echo "install test passed"
