#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for packagers and library users: cpack archives and lintian-clean Debian
# packages; install, move and consume by find_package and by pkg-config; use
# by add_subdirectory and FetchContent; a shared-library build with its tests
# and examples; the README's snippets; the source checks and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

. .ci/packages.sh
need_packages cmake make g++ libgtest-dev libbenchmark-dev pkgconf lintian dpkg-dev file gzip man-db clang-tidy python3

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package.sh: $*" >&2; exit 1; }

# The bytes the command writes for a few dial strings, from the plain build.
dials=("1-800-FLOWERS" "0123456789*#" "5,5" "(555) 123-4567")
same_output() {  # same_output COMMAND: COMMAND writes what build/cli/dialwav writes
  local i
  for i in "${!dials[@]}"; do
    "$1" "${dials[$i]}" "$work/out.wav" >/dev/null
    cmp -s "$work/out.wav" "$work/expected-$i.wav" || fail "$1 writes other bytes for ${dials[$i]}"
  done
}

echo "== source checks"
bash tools/check-sources.sh
top=$(grep -m1 '^## ' CHANGELOG.md)
version=$(sed -n 's/^project(dialwav VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $top == "## $version - "* ]] || fail "CHANGELOG.md's newest entry is not version $version: $top"

echo "== release build, cpack TGZ and DEB, lintian"
cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr -DDIALWAV_BUILD_EXAMPLES=ON
cmake --build --preset release -j "$jobs"
for i in "${!dials[@]}"; do
  ./build-release/cli/dialwav "${dials[$i]}" "$work/expected-$i.wav" >/dev/null
done
(cd build-release && rm -f ./*.deb ./*.tar.gz && cpack -G "TGZ;DEB")
debs=(build-release/dialwav_"$version"_*.deb build-release/dialwav-dev_"$version"_*.deb)
ls "${debs[@]}" "build-release/dialwav-$version-Linux.tar.gz"
# Every warning fails (the README lists none for these packages); pedantic
# notes are shown.
lintian --fail-on error,warning --pedantic "${debs[@]}"
dpkg-deb -x "${debs[0]}" "$work/deb"
file "$work/deb/usr/bin/dialwav" | grep -q ', stripped' || fail "the packaged command is not stripped"
if readelf -d "$work/deb/usr/bin/dialwav-decode" | grep -q 'NEEDED.*libpcap'; then
  fail "dialwav-decode links libpcap, which it is to load only for a capture"
fi
gzip -t "$work/deb/usr/share/man/man1/dialwav.1.gz"
man --warnings -l "$work/deb/usr/share/man/man1/dialwav.1.gz" 2>&1 >/dev/null | (! grep .) ||
  fail "man page warnings"
same_output "$work/deb/usr/bin/dialwav"

echo "== install, uninstall, install, move the tree, consume it by find_package and pkg-config"
cmake --install build-release --prefix "$work/stage/usr" >/dev/null
cmake --build build-release --target uninstall >/dev/null
[[ -z $(find "$work/stage" -type f) ]] || fail "uninstall left files: $(find "$work/stage" -type f)"
cmake --install build-release --prefix "$work/stage/usr"
mv "$work/stage" "$work/moved"
prefix=$work/moved/usr
same_output "$prefix/bin/dialwav"
cmake -S tests/consumer -B "$work/consumer-find" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/consumer-find" -j "$jobs"
ctest --test-dir "$work/consumer-find" --output-on-failure
if cmake -S tests/consumer -B "$work/consumer-v2" -DCMAKE_PREFIX_PATH="$prefix" \
     -DDIALWAV_VERSION_WANTED=3.0 >/dev/null 2>&1; then
  fail "find_package(dialwav 3.0) accepted version $version"
fi
pcdir=$(dirname "$(find "$prefix" -name dialwav.pc)")
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" dialwav; }
[[ $(pc --modversion) == "$version" ]] || fail "pkg-config: wrong version"
# shellcheck disable=SC2046
g++ -std=c++20 -Itests/consumer/decoy tests/consumer/consumer.cpp $(pc --cflags --libs) \
  -o "$work/consumer-pc"
"$work/consumer-pc" "$work/pc.wav"
# Every installed header compiles on its own.
find "$prefix/include/dialwav" -name '*.h' | while read -r header; do
  echo "#include <${header#"$prefix/include/"}>" |
    g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -I"$prefix/include" -x c++ - ||
    fail "$header does not compile on its own"
done

echo "== as a subproject: add_subdirectory and FetchContent"
# A parent with its own C++ standard and no build type; dialwav must register
# no tests of its own there, install nothing of its own and force nothing.
# FetchContent takes the source archive that cpack makes, which must hold
# the repository's files and nothing else (no build trees).
(cd build-release && rm -f "dialwav-$version.tar.gz" && cpack --config CPackSourceConfig.cmake >/dev/null)
cp "build-release/dialwav-$version.tar.gz" "$work/dialwav-src.tar.gz"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  diff <(tar tzf "$work/dialwav-src.tar.gz" | grep -v '/$' | sed "s|^dialwav-$version/||" | sort) \
       <(git ls-files | sort) || fail "the source archive does not hold exactly the repository's files"
fi
for use in add_subdirectory fetchcontent; do
  from=$src
  [[ $use == fetchcontent ]] && from=$work/dialwav-src.tar.gz
  dir=$work/consumer-$use
  cmake -S tests/consumer -B "$dir" -DDIALWAV_USE=$use -DDIALWAV_SOURCE_DIR="$from" \
    -DCMAKE_CXX_STANDARD=23 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure
  [[ $(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p') == 1 ]] ||
    fail "$use: dialwav registered tests in the parent project"
  grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$dir/CMakeCache.txt" || fail "$use: the build type was set"
  grep -q 'touch_tone.cpp' "$dir/compile_commands.json" || fail "$use: dialwav not built"
  if grep '"command"' "$dir/compile_commands.json" | grep -v -E -- '-std=(c|gnu)\+\+(23|2b) ' | grep -q .; then
    fail "$use: CMAKE_CXX_STANDARD=23 was not used for every source"
  fi
  cmake --install "$dir" --prefix "$work/install-$use"
  [[ $(cd "$work/install-$use" && find . -type f) == "./bin/consumer" ]] ||
    fail "$use: dialwav installed files into the parent's install"
done

echo "== shared libraries: tests and examples, install, move, run"
cmake -S . -B build-shared -DBUILD_SHARED_LIBS=ON -DDIALWAV_BUILD_TESTS=ON \
  -DDIALWAV_BUILD_EXAMPLES=ON -DDIALWAV_BUILD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build-shared -j "$jobs"
ctest --test-dir build-shared -j "$jobs" --output-on-failure
cmake --install build-shared --prefix "$work/shared-stage/usr"
mv "$work/shared-stage" "$work/shared-moved"
prefix=$work/shared-moved/usr
same_output "$prefix/bin/dialwav"
libs=$(find "$prefix" -name 'libdialwav_*.so.*.*.*')
[[ -n $libs ]] || fail "no shared libraries installed"
for lib in $libs; do
  name=$(basename "$lib")
  readelf -d "$lib" | grep -q "SONAME.*\[${name%%.so.*}.so.${version%%.*}\]" ||
    fail "$name: SONAME is not of the major version"
  # Only the public API is exported: everything defined is in namespace dialwav.
  if nm -DC --defined-only "$lib" | awk '{ $1 = $2 = ""; print }' | grep -v '^  dialwav::' |
       grep -v -E '^  (typeinfo|vtable|typeinfo name) for dialwav::' | grep .; then
    fail "$name exports symbols outside the public API"
  fi
done
readelf -d "$prefix/bin/dialwav" | grep -q 'R.*PATH.*\[\$ORIGIN/' || fail "no relative RPATH"
cmake -S tests/consumer -B "$work/consumer-shared" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/consumer-shared" -j "$jobs"
ctest --test-dir "$work/consumer-shared" --output-on-failure
(cd build-shared && rm -f ./*.deb && cpack -G "TGZ;DEB" >/dev/null)
# The libraries live in the command's package (see README): the two
# warnings the README lists for that are allowed, any other fails.
lintian --fail-on error,warning --suppress-tags package-name-doesnt-match-sonames,maintscript-calls-ldconfig \
  build-shared/dialwav_"$version"_*.deb build-shared/dialwav-dev_"$version"_*.deb

echo "== README snippets"
python3 tools/check-readme-snippets.py README.md examples g++ -std=c++20 -I"$prefix/include"

echo "== clang-tidy (on the shared build's compile commands)"
run-clang-tidy -quiet -p build-shared -j "$jobs" \
  "$src/(src|cli|tests|examples|bench)/"
