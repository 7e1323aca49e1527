#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks two rules for every source file of the tree, or applies them:
# - the first lines carry an SPDX-License-Identifier (MIT);
# - the project's own headers are included as "dialwav/<folder>/<header>",
#   the path below the include root src/ and the spelling under which they
#   are installed, never as "<folder>/<header>". The folders are those of
#   src/dialwav/. Each such include names a file below src/, or one of the
#   headers that CMake generates (dialwav/<library>/<library>_export.h and
#   dialwav/version.h): the tree reads without a configured build.
#
#   tools/check-sources.sh                  report offending files; status 1 if any
#   tools/check-sources.sh --fix-spdx       add the SPDX line where it is missing
#   tools/check-sources.sh --fix-includes   rewrite the old include spelling
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-check}
spdx="SPDX-License-Identifier: MIT"

# Every file of the tree that is not ignored, tracked or not.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files() { git ls-files --cached --others --exclude-standard | while read -r f; do
              [[ -f $f ]] && echo "$f"; done; }
else
  files() { find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||'; }
fi

# The comment that carries the SPDX line in a file, or nothing for files that
# take none (data, Markdown, JSON, the license itself).
comment_of() {
  case $1 in
    *.cpp | *.cc | *.h | *.hpp | *.cpp.in | *.h.in) echo "//" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py | *.pc.in | .ci/run | \
      .clang-tidy | .clang-format) echo "#" ;;
    *.[1-8] | *.[1-8].in) echo '.\"' ;;
  esac
}

folders=$(find src/dialwav -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort | paste -sd'|')
old_include="^([[:space:]]*#[[:space:]]*include[[:space:]]*)\"(${folders})/"

bad=0
while read -r f; do
  comment=$(comment_of "$f")
  if [[ -n $comment ]] && ! head -n 3 "$f" | grep -qF "$comment $spdx"; then
    if [[ $mode == --fix-spdx ]]; then
      line="${comment//\\/\\\\} $spdx"  # sed's a and i take a backslash as an escape
      if head -n 1 "$f" | grep -q '^#!'; then
        sed -i "1a $line" "$f"
      else
        sed -i "1i $line" "$f"
      fi
    elif [[ $mode == check ]]; then
      echo "$f: no SPDX-License-Identifier line at the top (tools/check-sources.sh --fix-spdx)"
      bad=1
    fi
  fi
  case $f in
    *.cpp | *.cc | *.h | *.hpp | *.cpp.in | *.h.in | README.md | *.md) ;;
    *) continue ;;
  esac
  if grep -Eq "$old_include" "$f"; then
    if [[ $mode == --fix-includes ]]; then
      sed -i -E "s~${old_include}~\\1\"dialwav/\\2/~" "$f"
    elif [[ $mode == check ]]; then
      grep -En "$old_include" "$f" | sed "s|^|$f:|; s|$|  (tools/check-sources.sh --fix-includes)|"
      bad=1
    fi
  fi
  if [[ $mode == check && $f == *.[ch]* ]]; then
    while read -r header; do
      lib=${header#dialwav/}
      lib=${lib%%/*}
      [[ -f src/$header || $header == dialwav/version.h ||
         $header == "dialwav/$lib/${lib}_export.h" ]] && continue
      echo "$f: #include \"$header\" is no file below src/"
      bad=1
    done < <(sed -n -E 's~^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](dialwav/[^">]*)[">].*~\1~p' "$f")
  fi
done < <(files)
exit $bad
