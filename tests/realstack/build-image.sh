#!/usr/bin/env bash
# Builds the guest image of the real-stack tests: a Debian root file system
# made by mmdebstrap from this machine's own apt sources, written into an
# ext4 image with mkfs.ext4 -d (no loop device, no mount), plus the guest's
# kernel and a small initramfs. The result is cached in OUT_DIR/image-<hash>,
# where the hash covers every input; a finished image is reused as it is.
# Prints the image folder on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out_dir="${1:?usage: build-image.sh OUT_DIR}"
mkdir -p "$out_dir"

suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && sources+=("$f")
done
if ((${#sources[@]} == 0)); then
  echo "build-image: this machine has no apt sources" >&2
  exit 1
fi

packages="$(grep -v '^\s*#' "$here/guest-packages.txt" | xargs | tr ' ' ',')"
key="$( (
  echo "$suite"
  cat "$here/guest-packages.txt" "$here/kvr-init" "$0"
  cat "${sources[@]}"
) | sha256sum | cut -c1-16)"
image="$out_dir/image-$key"
if [[ -f "$image/done" ]]; then
  echo "$image"
  exit 0
fi

rm -rf "$image" "$image.tmp"
mkdir -p "$image.tmp"
root="$image.tmp/root"
# One mirror argument per sources file: mmdebstrap pastes a file's content
# into the guest's apt sources, so no host name is written here.
started=$(date +%s)
mmdebstrap --quiet --variant=essential --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d"; echo MODULES=list >"$1/etc/initramfs-tools/conf.d/kvr-modules"' \
  --customize-hook='printf "virtio_pci\nvirtio_blk\next4\n" >"$1/etc/initramfs-tools/modules"' \
  --customize-hook='chroot "$1" update-initramfs -u -k all' \
  --customize-hook="install -m 0755 '$here/kvr-init' \"\$1/sbin/kvr-init\"" \
  --customize-hook='echo kvr-guest >"$1/etc/hostname"' \
  --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
  "$suite" "$root" "${sources[@]}"
cp "$root"/boot/vmlinuz-* "$image.tmp/vmlinuz"
cp "$root"/boot/initrd.img-* "$image.tmp/initrd.img"
size_mb=$(($(du -sm "$root" | cut -f1) * 13 / 10 + 200))
mkfs.ext4 -q -F -L kvr-root -d "$root" "$image.tmp/root.ext4" "${size_mb}M"
rm -rf "$root"
echo "$(($(date +%s) - started))" >"$image.tmp/build-seconds"
touch "$image.tmp/done"
mv "$image.tmp" "$image"
# Older images of other inputs are of no further use.
find "$out_dir" -maxdepth 1 -name 'image-*' ! -name "image-$key" -exec rm -rf {} +
echo "$image"
