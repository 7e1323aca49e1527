# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: need_packages NAME... installs those of the
# Debian packages that are not installed yet. Another process that holds the
# package manager's locks (an unattended upgrade, a second CI job) is waited
# for, up to ten minutes, instead of failing at once.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    local wait=(-o DPkg::Lock::Timeout=600)
    apt-get "${wait[@]}" update
    apt-get "${wait[@]}" install -y --no-install-recommends "${missing[@]}"
  fi
}
