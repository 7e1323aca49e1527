#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI for the Python module: built with -DDIALWAV_PYTHON=ON against Debian's
# python3, its pytest tests through ctest, installed with DESTDIR, imported
# from the interpreter's own path below the prefix, uninstalled, moved, and
# packaged as python3-dialwav (lintian: no warning). A shared build's
# module finds the moved libraries through its relative RPATH.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake make g++ libgtest-dev python3 python3-dev pybind11-dev python3-numpy \
  python3-pytest lintian dpkg-dev

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "python.sh: $*" >&2; exit 1; }
python=/usr/bin/python3
# Where the interpreter looks for modules below its prefix, as CMake asks it.
site=$($python -c 'import sysconfig; print(sysconfig.get_path("platlib", "deb_system", vars={"platbase": "/usr"}))')

for shared in OFF ON; do
  build=build-python-$shared
  echo "== Python module (BUILD_SHARED_LIBS=$shared): build, pytest, install, move"
  cmake -S . -B "$build" -DDIALWAV_PYTHON=ON -DPython3_EXECUTABLE=$python -DBUILD_TESTING=ON \
    -DDIALWAV_BUILD_EXAMPLES=OFF -DBUILD_SHARED_LIBS=$shared -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -R '^python\.' --output-on-failure
  DESTDIR="$work/stage-$shared" cmake --install "$build" --component python3
  module=$(find "$work/stage-$shared" -name 'dialwav.cpython-*.so')
  [[ $(dirname "$module") == "$work/stage-$shared$site" ]] || fail "module at $module, not in $site"
  mv "$work/stage-$shared" "$work/moved-$shared"
  DESTDIR="$work/moved-$shared" cmake --install "$build" --component runtime >/dev/null
  PYTHONPATH=$work/moved-$shared$site $python -c \
    'import dialwav; assert [k.key for k in dialwav.decode(dialwav.render("5#", rate=8000))] == ["5", "#"]'
done

echo "== python3-dialwav package and lintian"
(cd build-python-OFF && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=(build-python-OFF/python3-dialwav_*.deb)
lintian --fail-on error,warning --pedantic "${deb[@]}"
contents=$(dpkg-deb -c "${deb[0]}")
grep -q "\.$site/dialwav\.cpython-" <<<"$contents" || fail "the package's module is not in $site"
