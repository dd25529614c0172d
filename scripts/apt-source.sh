#!/usr/bin/env bash
# Downloads and unpacks Debian's source package PACKAGE into WORKDIR, for
# the fetch-*-source.sh scripts. It only downloads: the source entries are
# scripts/install-deps.sh's business (derived from the machine's own apt
# sources), and this never changes the machine's package sources.
# Usage: apt-source.sh PACKAGE WORKDIR
set -euo pipefail
package=${1:?usage: apt-source.sh PACKAGE WORKDIR}
work=${2:?usage: apt-source.sh PACKAGE WORKDIR}

if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
  echo "apt-source: apt has no source entries; run scripts/install-deps.sh first" >&2
  exit 1
fi
# As root, apt would hand the download to its sandbox user, who cannot write
# into a private folder (and says so); root downloads it itself.
sandbox=()
if [[ $(id -u) -eq 0 ]]; then sandbox=(-o APT::Sandbox::User=root); fi
(cd "$work" && apt-get source -qq "${sandbox[@]}" "$package" >/dev/null)
