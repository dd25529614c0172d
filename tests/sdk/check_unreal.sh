#!/usr/bin/env bash
# The Unreal plugin zip as an Unreal developer gets it:
#   1. its files (a table of what it must hold under KestrabarVR/), the
#      .uplugin (module, platforms, version, engine version as the README
#      states it), the icon, the documents the README names, each header's
#      .generated.h as its last include (also after the plugin's
#      clang-format), and the Build.cs rules the
#      plugin depends on (import library, delay-load and run-time
#      dependencies for Win64 and Linux; GetDllHandle and the shutdown in
#      the module);
#   2. the plugin's plain C++ (KestrabarVRCore) built outside Unreal, as an
#      Editor target builds it (the simulator), and run: on Linux against the
#      zip's shared object, staged beside the program as Unreal stages it;
#      under Wine linked with the zip's import library and the DLL
#      delay-loaded (clang and lld in MinGW mode, as MSVC's /DELAYLOAD),
#      loaded from the plugin's own Binaries folder.
# Usage: check_unreal.sh ZIP WINE_RUN
set -euo pipefail
zip=$(realpath "$1")
wine_run=$(realpath "$2")
source "$(dirname "$0")/checks.sh"
version=$(sed -n 's/^#define KESTRABARVR_VERSION_STR "\(.*\)"$/\1/p' "$source_root/include/KestrabarVR_API.h")

echo "archive: $(basename "$zip"), $(stat -c %s "$zip") bytes"
[[ "$(basename "$zip")" == "KestrabarVR-Unreal-$version.zip" ]] && ok || fail "the name carries no version $version"
(cd "$work" && unzip -q "$zip")
plugin="$work/KestrabarVR"
(cd "$work" && find KestrabarVR -type f -printf '  %-88p %9s bytes\n' | LC_ALL=C sort)
third="Source/ThirdParty/KestrabarVRLibrary"
bins="Binaries/ThirdParty/KestrabarVRLibrary"
for path in KestrabarVR.uplugin README.md LICENSE.txt Docs/Engines.md Resources/Icon128.png \
  Source/KestrabarVR/KestrabarVR.Build.cs Source/KestrabarVR/Public/KestrabarVRModule.h \
  Source/KestrabarVR/Public/KestrabarVRSettings.h \
  Source/KestrabarVR/Private/KestrabarVRModule.cpp Source/KestrabarVR/Public/KestrabarVRBlueprintLibrary.h \
  Source/KestrabarVR/Private/KestrabarVRBlueprintLibrary.cpp Source/KestrabarVR/Public/KestrabarVRCore.h \
  Source/KestrabarVR/Private/KestrabarVRCore.cpp $third/KestrabarVRLibrary.Build.cs \
  $third/include/KestrabarVR_API.h $third/include/KestrabarVR_Ext.h $third/include/KestrabarVR_Sim.h \
  $third/lib/Win64/KestrabarVR_API_x64.lib $third/lib/Win64/KestrabarVR_API_x64_sim.lib \
  $bins/Win64/KestrabarVR_API_x64.dll $bins/Win64/KestrabarVR_API_x64_sim.dll \
  $bins/Linux/libKestrabarVR_API_x64.so $bins/Linux/libKestrabarVR_API_x64_sim.so; do
  [[ -f "$plugin/$path" ]] && ok || fail "the plugin lacks $path"
done

python3 - "$plugin" "$version" <<'PY' && ok || fail "the .uplugin, the icon or the README's documents"
import json, os, re, struct, sys
folder, version = sys.argv[1], sys.argv[2]
plugin = json.load(open(os.path.join(folder, "KestrabarVR.uplugin")))
readme = open(os.path.join(folder, "README.md")).read()
modules = plugin.get("Modules", [])
bad = []
if plugin.get("VersionName") != version or plugin.get("FileVersion") != 3:
    bad.append("version")
if [(m.get("Name"), m.get("Type"), sorted(m.get("PlatformAllowList", []))) for m in modules] != \
        [("KestrabarVR", "Runtime", ["Linux", "Win64"])]:
    bad.append("modules %r" % modules)
if sorted(plugin.get("SupportedTargetPlatforms", [])) != ["Linux", "Win64"]:
    bad.append("SupportedTargetPlatforms %r" % plugin.get("SupportedTargetPlatforms"))
engine = re.match(r"^(5\.\d+)\.0$", plugin.get("EngineVersion", ""))
if not engine or "Unreal Engine %s" % engine.group(1) not in readme:
    bad.append("EngineVersion %r, not stated in the README" % plugin.get("EngineVersion"))
# Unreal shows Resources/Icon128.png: a 128 x 128 PNG.
with open(os.path.join(folder, "Resources", "Icon128.png"), "rb") as f:
    head = f.read(24)
if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (128, 128):
    bad.append("Resources/Icon128.png is no 128 x 128 PNG")
# Every document or folder the README names is in the plugin.
named = re.findall(r"`((?:Docs|Source|Binaries)/[^`<>]+)`", readme)
for path in named:
    if not os.path.exists(os.path.join(folder, path)):
        bad.append("the README names %s, which the plugin lacks" % path)
if "Docs/Engines.md" not in named:
    bad.append("the README does not point at Docs/Engines.md")
for b in bad:
    print("FAIL: " + b)
sys.exit(1 if bad else 0)
PY
# Unreal's header tool wants a header's .generated.h as its last include;
# the plugin's .clang-format must keep it there.
for header in "$plugin"/Source/KestrabarVR/Public/*.h; do
  grep -q '\.generated\.h"' "$header" || continue
  last=$(grep '^#include' "$header" | tail -1)
  [[ "$last" == *'.generated.h"' ]] && ok || fail "$(basename "$header"): $last is its last include"
  formatted=$(clang-format --style=file:"$source_root/packaging/unreal/.clang-format" "$header" | grep '^#include' | tail -1)
  [[ "$formatted" == *'.generated.h"' ]] && ok || fail "$(basename "$header"): clang-format moves the .generated.h"
done
# What the rules must say, as (file, text) rows.
while IFS='|' read -r file text; do
  grep -qF "$text" "$plugin/$file" && ok || fail "$file does not say $text"
done <<ROWS
$third/KestrabarVRLibrary.Build.cs|Type = ModuleType.External
$third/KestrabarVRLibrary.Build.cs|PublicDelayLoadDLLs.Add(Stem + ".dll")
$third/KestrabarVRLibrary.Build.cs|PublicAdditionalLibraries.Add(Path.Combine(ModuleDirectory, "lib", "Win64", Stem + ".lib"))
$third/KestrabarVRLibrary.Build.cs|RuntimeDependencies.Add(Path.Combine(Binaries, "Win64", Stem + ".dll"))
$third/KestrabarVRLibrary.Build.cs|RuntimeDependencies.Add("\$(TargetOutputDir)/lib" + Stem + ".so.1", Library)
$third/KestrabarVRLibrary.Build.cs|Target.Type == TargetType.Editor
Source/KestrabarVR/KestrabarVR.Build.cs|"KestrabarVRLibrary"
Source/KestrabarVR/Private/KestrabarVRModule.cpp|FPlatformProcess::GetDllHandle
Source/KestrabarVR/Private/KestrabarVRModule.cpp|KestrabarShutdown();
Source/KestrabarVR/Private/KestrabarVRModule.cpp|UE_LOG(LogKestrabarVR, Log
Source/KestrabarVR/Private/KestrabarVRModule.cpp|UE_LOG(LogKestrabarVR, Verbose
Source/KestrabarVR/Private/KestrabarVRModule.cpp|UE_LOG(LogKestrabarVR, Warning
Source/KestrabarVR/Private/KestrabarVRModule.cpp|UE_LOG(LogKestrabarVR, Error
Source/KestrabarVR/Private/KestrabarVRModule.cpp|KestrabarVRCore::SetLogSink(
Source/KestrabarVR/Public/KestrabarVRBlueprintLibrary.h|UBlueprintFunctionLibrary
Source/KestrabarVR/Public/KestrabarVRBlueprintLibrary.h|static int32 AddSimulatedDevice(
Source/KestrabarVR/Public/KestrabarVRSettings.h|class KESTRABARVR_API UKestrabarVRSettings : public UDeveloperSettings
Source/KestrabarVR/Private/KestrabarVRBlueprintLibrary.cpp|KestrabarVRCore::EnsureSimulatedDevices(Settings->SimulatedDevices)
Source/KestrabarVR/KestrabarVR.Build.cs|"DeveloperSettings"
ROWS
# The plain C++ includes nothing of Unreal.
if grep -nE '#include "(CoreMinimal|Modules|HAL|Misc|Kismet|Interfaces)' \
  "$plugin/Source/KestrabarVR/Public/KestrabarVRCore.h" "$plugin/Source/KestrabarVR/Private/KestrabarVRCore.cpp"; then
  fail "KestrabarVRCore includes an Unreal header"; else ok; fi

core=("$here/unreal/core_host.cpp" "$plugin/Source/KestrabarVR/Private/KestrabarVRCore.cpp")
includes=(-DKESTRABARVR_USE_SIMULATOR=1 -I"$plugin/Source/KestrabarVR/Public" -I"$plugin/$third/include")

echo "--- Linux: linked with the zip's shared object, staged as Unreal stages it"
game="$work/linux-game"
mkdir -p "$game"
cp "$plugin/$bins/Linux/libKestrabarVR_API_x64_sim.so" "$game/libKestrabarVR_API_x64_sim.so.1"
if g++ -std=c++17 -Wall -Wextra -Werror "${includes[@]}" -o "$game/core_host" "${core[@]}" \
  "$plugin/$bins/Linux/libKestrabarVR_API_x64_sim.so" -Wl,-rpath,'$ORIGIN' -ldl -pthread 2>"$work/gxx.log"; then
  ok
  if (cd "$work" && "$game/core_host" "$plugin/$bins/Linux" >"$work/linux.log" 2>"$work/linux.result"); then ok; else
    fail "the plugin's C++ on Linux"; tail -20 "$work/linux.log"; fi
  sed 's/^/  /' "$work/linux.result"
else
  fail "g++ build of the plugin's C++"; cat "$work/gxx.log"
fi

echo "--- Windows under Wine: the zip's import library, the DLL delay-loaded from the plugin's folder"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
game="$work/windows-game"
mkdir -p "$game"
if clang++ --target=x86_64-w64-mingw32 -fuse-ld=lld -std=c++17 -Wall -Wextra -Werror -static \
  -isystem "$gcc_dir/include/c++" -isystem "$gcc_dir/include/c++/x86_64-w64-mingw32" -L"$gcc_dir" \
  "${includes[@]}" -o "$game/core_host.exe" "${core[@]}" "$plugin/$third/lib/Win64/KestrabarVR_API_x64_sim.lib" \
  -Wl,--delayload=KestrabarVR_API_x64_sim.dll -Wl,-Bstatic -lpthread 2>"$work/clang.log"; then
  ok
  [[ ! -e "$game/KestrabarVR_API_x64_sim.dll" ]] && ok || fail "a DLL beside the program"
  "$wine_run" --init
  if (cd "$game" && "$wine_run" "$game/core_host.exe" "$plugin/$bins/Win64" >"$work/wine.log" 2>"$work/wine.result"); then
    ok; else fail "the plugin's C++ under Wine"; tail -20 "$work/wine.log"; fi
  tr -d '\r' <"$work/wine.result" | sed 's/^/  /'
else
  fail "clang (MinGW mode, lld) build of the plugin's C++"; cat "$work/clang.log"
fi

summary "Unreal plugin checks"
