#!/usr/bin/env bash
# The Unreal plugin zip as an Unreal developer gets it:
#   1. its files (a table of what it must hold under KestrabarVR/), the
#      .uplugin (module, platforms, version) and the Build.cs rules the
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
for path in KestrabarVR.uplugin README.md LICENSE.txt \
  Source/KestrabarVR/KestrabarVR.Build.cs Source/KestrabarVR/Public/KestrabarVRModule.h \
  Source/KestrabarVR/Private/KestrabarVRModule.cpp Source/KestrabarVR/Public/KestrabarVRBlueprintLibrary.h \
  Source/KestrabarVR/Private/KestrabarVRBlueprintLibrary.cpp Source/KestrabarVR/Public/KestrabarVRCore.h \
  Source/KestrabarVR/Private/KestrabarVRCore.cpp $third/KestrabarVRLibrary.Build.cs \
  $third/include/KestrabarVR_API.h $third/include/KestrabarVR_Ext.h $third/include/KestrabarVR_Sim.h \
  $third/lib/Win64/KestrabarVR_API_x64.lib $third/lib/Win64/KestrabarVR_API_x64_sim.lib \
  $bins/Win64/KestrabarVR_API_x64.dll $bins/Win64/KestrabarVR_API_x64_sim.dll \
  $bins/Linux/libKestrabarVR_API_x64.so $bins/Linux/libKestrabarVR_API_x64_sim.so; do
  [[ -f "$plugin/$path" ]] && ok || fail "the plugin lacks $path"
done

python3 - "$plugin/KestrabarVR.uplugin" "$version" <<'PY' && ok || fail "the .uplugin"
import json, sys
plugin = json.load(open(sys.argv[1]))
modules = plugin.get("Modules", [])
bad = []
if plugin.get("VersionName") != sys.argv[2] or plugin.get("FileVersion") != 3:
    bad.append("version")
if [(m.get("Name"), m.get("Type"), sorted(m.get("PlatformAllowList", []))) for m in modules] != \
        [("KestrabarVR", "Runtime", ["Linux", "Win64"])]:
    bad.append("modules %r" % modules)
for b in bad:
    print("FAIL: .uplugin " + b)
sys.exit(1 if bad else 0)
PY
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
Source/KestrabarVR/Public/KestrabarVRBlueprintLibrary.h|UBlueprintFunctionLibrary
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
