#!/bin/bash
# The library as another program gets it: installed into a new prefix, its
# dynamic table holding the interface's functions alone, and docs/library.md's
# example built against it through pkg-config and through find_package.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for file in include/kzxpak.h lib/libkzxpak.a lib/libkzxpak.so lib/libkzxpak.so.0 \
            lib/pkgconfig/kzxpak.pc lib/cmake/kzxpak/kzxpakConfig.cmake \
            lib/cmake/kzxpak/kzxpakConfigVersion.cmake; do
  [[ -e $prefix/$file ]] || fail "not installed: $file"
done
version=$(cat "$source/VERSION")
[[ -f $prefix/lib/libkzxpak.so.$version ]] || fail "no libkzxpak.so.$version"
soname=$(objdump -p "$prefix/lib/libkzxpak.so" | awk '$1 == "SONAME" { print $2 }')
[[ $soname == libkzxpak.so.${version%%.*} ]] || fail "soname $soname"

# Exported: exactly the functions the header declares.
nm -D --defined-only "$prefix/lib/libkzxpak.so" | awk '{ print $NF }' | sort > "$work/exported"
grep -v '^#' "$source/include/kzxpak.h" | grep -o 'KZXPAK_API [^(]*(' | sed 's/($//; s/.*[ *]//' | sort > "$work/declared"
diff "$work/declared" "$work/exported" > "$work/difference" ||
  fail "exported symbols differ from the declarations: $(cat "$work/difference")"
grep -q '^_Z' "$work/exported" && fail "C++ symbols exported"

# The first C block of docs/library.md, exactly as it stands.
awk '/^```c$/ { on = 1; next } on && /^```$/ { exit } on' "$source/docs/library.md" > "$work/example.c"
[[ -s $work/example.c ]] || fail "docs/library.md has no C block"

check_example() {
  local program=$1 output
  output=$(LD_LIBRARY_PATH=$prefix/lib "$program" "$source/samples/foo3x5.kzx")
  [[ $output == "5 x 3" ]] || fail "$program printed '$output'"
  if output=$(LD_LIBRARY_PATH=$prefix/lib "$program" "$source/samples/SAMPLES1.PAK" 2>&1); then
    fail "$program took a pack for a picture"
  fi
  [[ $output == *"the file is not a KZX picture"* ]] || fail "$program said '$output'"
}

(cd "$work" && PKG_CONFIG_PATH=$prefix/lib/pkgconfig \
  cc -std=c99 -Wall -Werror example.c $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs kzxpak) -o example_pc)
check_example "$work/example_pc"

mkdir "$work/consumer"
cp "$work/example.c" "$work/consumer/"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(kzxpak 0.1 REQUIRED)
add_executable(example example.c)
target_link_libraries(example PRIVATE kzxpak::kzxpak)
CMAKE
env -u CMAKE_C_COMPILER_LAUNCHER cmake -S "$work/consumer" -B "$work/consumer/build" \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log" || { cat "$work/consumer.log"; fail "configure"; }
cmake --build "$work/consumer/build" >> "$work/consumer.log" || { cat "$work/consumer.log"; fail "build"; }
check_example "$work/consumer/build/example"
echo "installed, exported and built against: OK"
