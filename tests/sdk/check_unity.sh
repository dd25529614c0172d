#!/usr/bin/env bash
# The Unity package (UPM tarball) as a Unity developer gets it:
#   1. its files (a table of what it must hold, all under package/), a .meta
#      beside every asset and folder Unity imports and none without one,
#      GUIDs well-formed, unique, and the same when the package is made
#      again (the whole tarball is byte for byte the same);
#   2. package.json, the .asmdef files (the runtime only where it has
#      libraries), CHANGELOG.md, the manual (no repository paths), the
#      minimum glibc as the Linux libraries need it; each native plugin's
#      import settings (which Editor and which players load it, under which
#      define), as a table;
#   3. the package's C# (Runtime/, Editor/ and Samples~/) compiled by Mono's
#      compiler against a stand-in for the engine types the sample uses, with
#      and without ENABLE_INPUT_SYSTEM, and the sample driven as the Editor
#      would, on the package's simulator library.
# Usage: check_unity.sh TGZ STAGE WINDOWS_BUILD
set -euo pipefail
tgz=$(realpath "$1")
stage=$(realpath "$2")
windows=$(realpath "$3")
source "$(dirname "$0")/checks.sh"
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' "$source_root/include/KestrabarVR_API.h")

echo "archive: $(basename "$tgz"), $(stat -c %s "$tgz") bytes"
[[ "$(basename "$tgz")" == "KestrabarVR-Unity-$version.tgz" ]] && ok || fail "the name carries no version $version"
mkdir -p "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
pkg="$work/unpacked/package"
(cd "$work/unpacked" && find . -type f -printf '  %-66p %9s bytes\n' | LC_ALL=C sort)
[[ -z "$(tar -tzf "$tgz" | grep -v '^package/')" ]] && ok || fail "entries outside package/"
for path in package.json README.md CHANGELOG.md LICENSE.md Documentation~/KestrabarVR.md \
  Runtime/KestrabarVR.cs Runtime/KestrabarVR.Runtime.asmdef Samples~/KestrabarRifle/KestrabarRifle.cs \
  Editor/KestrabarVRBuildCheck.cs Editor/KestrabarVR.Editor.asmdef \
  Runtime/Plugins/x86_64/KestrabarVR_API_x64.dll Runtime/Plugins/x86_64/KestrabarVR_API_x64_sim.dll \
  Runtime/Plugins/x86_64/libKestrabarVR_API_x64.so Runtime/Plugins/x86_64/libKestrabarVR_API_x64_sim.so; do
  [[ -f "$pkg/$path" ]] && ok || fail "the package lacks $path"
done

# Made again from the same builds: the same bytes, so the same GUIDs.
python3 "$source_root/packaging/pack.py" unity --stage "$stage" --windows "$windows" --version "$version" \
  --out "$work/again" >/dev/null
cmp -s "$tgz" "$work/again/$(basename "$tgz")" && ok || fail "a second build of the package differs"

python3 - "$pkg" "$version" <<'PY' && ok || fail "metadata, .meta files or import settings"
import json, os, re, sys
pkg, version = sys.argv[1], sys.argv[2]
bad = []
assets, metas = set(), set()
for folder, dirs, files in os.walk(pkg):
    rel = os.path.relpath(folder, pkg)
    for name in dirs + files:
        path = os.path.normpath(os.path.join(rel, name))
        if path.startswith("Documentation~"):
            continue
        if name.endswith(".meta"):
            metas.add(path[:-5])
        elif path != "Samples~":
            assets.add(path)
for path in sorted(assets - metas):
    bad.append("no .meta for " + path)
for path in sorted(metas - assets):
    bad.append("a .meta without its asset: " + path)
guids = {}
for path in metas:
    text = open(os.path.join(pkg, path + ".meta")).read()
    m = re.search(r"^guid: ([0-9a-f]{32})$", text, re.M)
    if not m or not text.startswith("fileFormatVersion: 2\n"):
        bad.append("malformed .meta of " + path)
        continue
    if m.group(1) in guids:
        bad.append("GUID of %s repeats %s" % (path, guids[m.group(1)]))
    guids[m.group(1)] = path
print("  %d assets, %d unique GUIDs" % (len(assets), len(guids)))

manifest = json.load(open(os.path.join(pkg, "package.json")))
for key, want in (("name", "com.kestrabarvr.sdk"), ("version", version), ("displayName", "KestrabarVR")):
    if manifest.get(key) != want:
        bad.append("package.json %s is %r" % (key, manifest.get(key)))
if not re.match(r"^\d{4}\.\d$", manifest.get("unity", "")):
    bad.append("package.json has no unity version")
for sample in manifest.get("samples", []) or [None]:
    if not sample or not os.path.isdir(os.path.join(pkg, sample["path"])):
        bad.append("a sample path that is not in the package: %r" % sample)
asmdef = json.load(open(os.path.join(pkg, "Runtime", "KestrabarVR.Runtime.asmdef")))
if asmdef.get("name") != "KestrabarVR.Runtime" or asmdef.get("allowUnsafeCode") is not True:
    bad.append("the .asmdef must name KestrabarVR.Runtime and allow unsafe code (fixed buffers)")
# Only where the package has a library.
if sorted(asmdef.get("includePlatforms", [])) != ["Editor", "LinuxStandalone64", "WindowsStandalone64"]:
    bad.append("the runtime .asmdef includes %r" % asmdef.get("includePlatforms"))
editor_asmdef = json.load(open(os.path.join(pkg, "Editor", "KestrabarVR.Editor.asmdef")))
if editor_asmdef.get("includePlatforms") != ["Editor"]:
    bad.append("the Editor .asmdef is not for the Editor only")

# The changelog has this version; the manual speaks to Unity users, with no
# path of the repository the package was built from; README and manual give
# the oldest glibc the Linux libraries need (the newest GLIBC_ version their
# symbols take, as objdump -T shows them).
changelog = open(os.path.join(pkg, "CHANGELOG.md")).read()
if "## [%s]" % version not in changelog:
    bad.append("CHANGELOG.md has no entry for %s" % version)
manual = open(os.path.join(pkg, "Documentation~", "KestrabarVR.md")).read()
for path in re.findall(r"(?<![\w~])(?:docs|bindings|packaging|tests|scripts|build|src|include)/\S*", manual):
    bad.append("the manual names the repository's %s" % path)
import subprocess
needed = set()
for name in ("libKestrabarVR_API_x64.so", "libKestrabarVR_API_x64_sim.so"):
    dump = subprocess.run(["objdump", "-T", os.path.join(pkg, "Runtime", "Plugins", "x86_64", name)],
                          capture_output=True, text=True, check=True).stdout
    needed |= {tuple(int(n) for n in v.split(".")) for v in re.findall(r"GLIBC_(\d+(?:\.\d+)+)", dump)}
glibc = ".".join(map(str, max(needed)))
for name, text in (("README.md", open(os.path.join(pkg, "README.md")).read()), ("the manual", manual)):
    if "glibc %s or later" % glibc not in " ".join(text.split()):
        bad.append("%s does not state glibc %s" % (name, glibc))
print("  Linux libraries need glibc %s" % glibc)

# Import settings: plugin -> (Editor OS or None, players that load it, define constraint).
sim = "UNITY_EDITOR || KESTRABAR_SIMULATOR"
want = {
    "KestrabarVR_API_x64.dll": ("Windows", {"Win64"}, None),
    "libKestrabarVR_API_x64.so": ("Linux", {"Linux64"}, None),
    "KestrabarVR_API_x64_sim.dll": ("Windows", {"Win64"}, sim),
    "libKestrabarVR_API_x64_sim.so": ("Linux", {"Linux64"}, sim),
}
for name, (editor_os, players, define) in want.items():
    text = open(os.path.join(pkg, "Runtime", "Plugins", "x86_64", name + ".meta")).read()
    blocks = re.findall(r"- first:\n\s+(\S*): ?(\S*)\n\s+second:\n\s+enabled: (\d)\n\s+settings:(.*?)(?=\n  - first:|\n  userData)",
                        text, re.S)
    enabled = {(k, v): e == "1" for k, v, e, _ in blocks}
    settings = {(k, v): s for k, v, _, s in blocks}
    editor = enabled.get(("Editor", "Editor"))
    if editor != (editor_os is not None) or "OS: %s" % editor_os not in settings.get(("Editor", "Editor"), ""):
        bad.append("%s: the Editor setting is not %s" % (name, editor_os))
    for player in ("Win64", "Linux64", "Win", "OSXUniversal"):
        if enabled.get(("Standalone", player)) != (player in players):
            bad.append("%s: Standalone %s should be %s" % (name, player, player in players))
    if "PluginImporter:" not in text:
        bad.append(name + " is not imported as a plugin")
    constraint = ("  defineConstraints:\n  - %s\n" % define) if define else "  defineConstraints: []\n"
    if constraint not in text:
        bad.append("%s: the define constraint is not %r" % (name, define))
    print("  %-32s Editor %-8s players %s%s" % (name, editor_os, ", ".join(sorted(players)) or "none",
                                              " if " + define if define else ""))
for b in bad:
    print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY

echo "--- the package's C#, compiled against the engine stand-in and driven as the Editor does"
sources=("$pkg/Runtime/KestrabarVR.cs" "$pkg/Samples~/KestrabarRifle/KestrabarRifle.cs"
         "$here/unity/UnityEngine.cs" "$here/unity/UnitySampleTest.cs" "$here/../csharp/Checks.cs")
editor_defines=(-define:UNITY_EDITOR -define:UNITY_EDITOR_LINUX)
# (build, defines): the Editor with the Input Manager and with the Input
# System package, and a Windows player.
builds=(editor "${editor_defines[*]}"
        editor-input-system "${editor_defines[*]} -define:ENABLE_INPUT_SYSTEM"
        player "-define:UNITY_STANDALONE -define:UNITY_STANDALONE_WIN")
for ((i = 0; i < ${#builds[@]}; i += 2)); do
  run=${builds[i]}
  read -r -a defines <<<"${builds[i + 1]}"
  files=("${sources[@]}")
  [[ $run == editor* ]] && files+=("$pkg/Editor/KestrabarVRBuildCheck.cs")
  if mcs -nologo -warnaserror -unsafe "${defines[@]}" -out:"$work/$run.exe" "${files[@]}" 2>"$work/mcs.log"; then
    ok; else fail "mcs, as $run compiles"; cat "$work/mcs.log"; continue; fi
  # The Linux Editor loads the plugin its import settings give it.
  cat >"$work/$run.exe.config" <<XML
<configuration>
  <dllmap dll="KestrabarVR_API_x64_sim" target="$pkg/Runtime/Plugins/x86_64/libKestrabarVR_API_x64_sim.so"/>
</configuration>
XML
  if (cd "$work" && mono "$run.exe" "${run%%-*}" >"$work/$run.log" 2>"$work/$run.result"); then ok; else
    fail "the sample ($run)"; tail -20 "$work/$run.log"; fi
  sed 's/^/  /' "$work/$run.result"
done

summary "Unity package checks"
