#!/usr/bin/env bash
# Fails on an include against the layer order of docs/architecture.md:
#   base, protocol < platform < log < bluetooth < session < commands | channels < pipe < api
# A folder of src/ includes its own headers, include/ and folders of a lower
# rank only (commands/ and channels/ are peers: neither includes the other).
# Outside platform/ only the operation headers platform/*.h are included,
# never a backend folder; a backend includes those headers, its own folder
# and the shared helpers listed below. The tools and the OpenXR layer include
# include/ and what is listed for them. Tests, benchmarks and fuzz targets
# may include anything and are not checked.
# Each quoted include is resolved as the compiler does: beside the file, then
# the target's own folder, include/, src/.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([base]=0 [protocol]=0 [platform]=1 [log]=2 [bluetooth]=3 [session]=4
  [commands]=5 [channels]=5 [pipe]=6 [api]=7)
# The parts of src/bluetooth/ in their order (docs/architecture.md): a part
# includes only parts of a lower rank; registration.cpp is the registry's.
declare -A bluetooth_rank=([device_input]=0 [device_socket]=0 [channel_types]=0
  [manager_state]=0 [process_lifetime]=0 [stop_timers]=0 [kestrabar_vr_device]=1
  [device_registry]=2 [registration]=2 [device_io]=3 [connection]=4 [workers]=4
  [discovery]=5 [bluetooth_manager]=6)
bluetooth_part() {
  local name
  name=$(basename "$1")
  name=${name%.*}
  [[ "$name" == registration ]] && name=device_registry
  echo "$name"
}

# Backend helpers shared across backend folders: the POSIX byte wait of the
# socket backends, and the simulator's loopback sockets on Windows.
shared_backend_helpers=" src/platform/posix/wait_byte.h src/platform/win32/sim_net.h "
# What each tool or layer folder may include beyond itself and include/.
declare -A outside_allowed=(
  [tools/kestrabar]=" src/protocol/protocol.h src/protocol/channel_model.h layers/openxr/config.h src/platform/pipe.h src/platform/pipe_server.h src/pipe/companion_message.h "
  [tools/kestrabar-companion]=" src/platform/pipe.h src/platform/pipe_server.h src/pipe/reply_code.h src/pipe/companion_message.h "
  [layers/openxr]=" "
)

# The files come from git: outside a work tree there is nothing to check,
# and that must fail rather than pass on an empty list.
if ! sources=$(git ls-files 'src/*.h' 'src/*.cpp' 'tools/*.h' 'tools/*.cpp' 'layers/*.h' \
  'layers/*.cpp' 2>&1) || [[ -z "$sources" ]]; then
  echo "check-layers: cannot list the sources with git ls-files (not a git work tree?): ${sources}" >&2
  exit 1
fi

failures=0
fail() {
  echo "check-layers: $1" >&2
  failures=$((failures + 1))
}

# Prints the file an include of $2 from $1 resolves to (empty when it is a
# system header). $3 is the including target's own folder.
resolve() {
  local from=$1 name=$2 root=$3 candidate
  for candidate in "$(dirname "$from")/$name" "$root/$name" "include/$name" "src/$name" \
    "layers/openxr/$name"; do
    if [[ -f "$candidate" ]]; then
      echo "$candidate"
      return
    fi
  done
}

# Folder of src/ that a path lies in, e.g. src/bluetooth/X.h -> bluetooth.
src_folder() {
  local rest=${1#src/}
  echo "${rest%%/*}"
}

check_src_include() {
  local file=$1 target=$2 from_folder to_folder
  from_folder=$(src_folder "$file")
  case "$target" in
    include/*) return ;;
    src/*) ;;
    *)
      fail "$file includes $target, outside src/ and include/"
      return
      ;;
  esac
  to_folder=$(src_folder "$target")
  if [[ -z "${rank[$to_folder]+x}" ]]; then
    fail "$file includes $target: folder $to_folder has no place in the layer order"
    return
  fi
  if [[ "$from_folder" == bluetooth && "$to_folder" == bluetooth ]]; then
    local from_part to_part
    from_part=$(bluetooth_part "$file")
    to_part=$(bluetooth_part "$target")
    if [[ -z "${bluetooth_rank[$from_part]+x}" || -z "${bluetooth_rank[$to_part]+x}" ]]; then
      fail "$file includes $target: a part of src/bluetooth/ with no rank in check-layers.sh"
    elif [[ "$from_part" != "$to_part" ]] && ((bluetooth_rank[$to_part] >= bluetooth_rank[$from_part])); then
      fail "$file ($from_part) includes $target ($to_part): not a lower part of src/bluetooth/"
    fi
    return
  fi
  if [[ "$to_folder" != "$from_folder" ]] && ((rank[$to_folder] >= rank[$from_folder])); then
    fail "$file ($from_folder) includes $target ($to_folder): not below it"
    return
  fi
  [[ "$to_folder" == platform ]] || return 0
  # Platform headers: the operation headers for everyone; a backend folder
  # only for itself and for the shared helpers.
  local to_rest=${target#src/platform/} from_rest=${file#src/platform/}
  [[ "$to_rest" != */* ]] && return
  local to_backend=${to_rest%%/*}
  if [[ "$from_folder" == platform && "$from_rest" == */* ]]; then
    local from_backend=${from_rest%%/*}
    [[ "$from_backend" == "$to_backend" && "$from_backend" != common ]] && return
    [[ "$shared_backend_helpers" == *" $target "* ]] && return
  fi
  fail "$file includes $target: a backend's header outside that backend"
}

check_outside_include() {
  local file=$1 target=$2 root=$3
  [[ "$target" == "$root"/* || "$target" == include/* ]] && return
  [[ "${outside_allowed[$root]}" == *" $target "* ]] && return
  fail "$file includes $target: $root includes only include/ and its own files (and what check-layers.sh lists for it)"
}

while IFS= read -r file; do
  case "$file" in
    src/*) root="src/$(src_folder "$file")" ;;
    tools/*/* | layers/*/*)
      rest=${file#*/}
      root=${file%%/*}/${rest%%/*}
      ;;
    *) continue ;;
  esac
  # Quoted includes, and bracketed ones that name a header of the project.
  while IFS= read -r line; do
    [[ "$line" =~ include[[:space:]]*[\<\"]([^\>\"]+) ]] || continue
    name=${BASH_REMATCH[1]}
    target=$(resolve "$file" "$name" "$root")
    if [[ -z "$target" ]]; then
      [[ "$line" == *'"'* ]] && fail "$file includes \"$name\", which is no file of the project"
      continue
    fi
    [[ "$line" == *'<'* && "$target" != include/* && "$target" != src/* ]] && continue
    if [[ "$file" == src/* ]]; then
      check_src_include "$file" "$target"
    else
      check_outside_include "$file" "$target" "$root"
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
done <<<"$sources"

# Only the manager names the manager inside src/bluetooth/: a part that
# reached back up to it would depend on the whole.
while IFS= read -r file; do
  [[ "$(bluetooth_part "$file")" == bluetooth_manager ]] && continue
  if grep -nE '^[^/]*\bBluetoothManager\b' "$file" >/dev/null; then
    fail "$file names BluetoothManager: a part of src/bluetooth/ uses the parts below it, not the manager"
  fi
done < <(grep '^src/bluetooth/' <<<"$sources")

# File names in src/: lower case with underscores (CONTRIBUTING.md).
while IFS= read -r file; do
  [[ "$(basename "$file")" =~ ^[a-z0-9_]+\.(h|cpp)$ ]] ||
    fail "$file: file names in src/ are lower case with underscores"
done < <(grep '^src/' <<<"$sources")

if ((failures)); then
  echo "check-layers: ${failures} include(s) or name(s) against docs/architecture.md and CONTRIBUTING.md" >&2
  exit 1
fi
echo "check-layers: every include follows the layer order"

# Definitions: a function a folder calls is defined in that folder or one
# below it, never only above (a header below whose functions only a folder
# above defines would link the lower folder against the upper one). Read
# from the objects of the last build in ${KVR_LAYERS_BUILD:-build/default}.
build=${KVR_LAYERS_BUILD:-build/default}
if ! compgen -G "$build/CMakeFiles/kvr_core.dir/src/*" >/dev/null; then
  echo "check-layers: no objects in $build, definitions not checked"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/defs"
: >"$tmp/uses"
while IFS= read -r src; do
  rest=${src#src/}
  folder=${rest%%/*}
  for obj in "$build"/CMakeFiles/kvr_*.dir/"$src".o; do
    [[ -f "$obj" ]] || continue
    # Strong definitions only: an inline function is weak in every user.
    nm --defined-only "$obj" | awk -v f="$folder" '$2 ~ /^[TDBR]$/ { print f "\t" $3 }' >>"$tmp/defs"
    nm --undefined-only "$obj" | awk -v f="$folder" -v s="$src" '{ print f "\t" s "\t" $2 }' >>"$tmp/uses"
  done
done < <(grep '^src/.*\.cpp$' <<<"$sources")
if [[ ! -s "$tmp/defs" ]]; then
  echo "check-layers: no definitions read from the objects of $build (a partial build?)" >&2
  exit 1
fi
ranks=""
for folder in "${!rank[@]}"; do ranks+="$folder=${rank[$folder]} "; done
bad=$(awk -F'\t' -v ranks="$ranks" '
  BEGIN { n = split(ranks, r, " "); for (i = 1; i <= n; i++) { split(r[i], kv, "="); rank[kv[1]] = kv[2] } }
  NR == FNR { defs[$2] = defs[$2] " " $1; next }
  ($3 in defs) {
    ok = 0; m = split(defs[$3], d, " ")
    for (i = 1; i <= m; i++) if (d[i] == $1 || rank[d[i]] < rank[$1]) ok = 1
    if (!ok) print $2 " (" $1 ") uses " $3 ", defined only in" defs[$3]
  }' "$tmp/defs" "$tmp/uses" | sort -u)
if [[ -n "$bad" ]]; then
  c++filt <<<"$bad" | sed 's/^/check-layers: /' >&2
  echo "check-layers: definitions above their callers (objects of $build)" >&2
  exit 1
fi
echo "check-layers: every function is defined in its caller's folder or below (objects of $build)"
