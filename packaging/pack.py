#!/usr/bin/env python3
"""Builds the packages of the KestrabarVR SDK from the Linux and Windows
builds, with nothing but the standard library (zip, tar, hashes):

  pack.py wheel  --stage DIR --version V --out DIR
  pack.py nuget  --stage DIR --windows DIR --assembly DLL --version V --out DIR
  pack.py unity  --stage DIR --windows DIR --version V --out DIR
  pack.py unreal --stage DIR --windows DIR --version V --out DIR

--stage is a `cmake --install --strip` of the Linux build (bin/, lib/,
include/), --windows the MinGW build folder (bin/*.dll, lib/*.lib). Every
archive is reproducible: fixed times, sorted entries, fixed modes. What each
package holds is listed in packaging/README.md.
"""

import argparse
import base64
import gzip
import hashlib
import io
import json
import os
import sys
import tarfile
import uuid
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGING = os.path.join(ROOT, "packaging")
# 2026-01-01 00:00:00 UTC: the time stamp of every archive entry.
EPOCH = 1767225600
ZIP_TIME = (2026, 1, 1, 0, 0, 0)

PRODUCT = "KestrabarVR_API_x64"
SIMULATOR = "KestrabarVR_API_x64_sim"
HEADERS = ("KestrabarVR_API.h", "KestrabarVR_Ext.h", "KestrabarVR_Sim.h")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def source(*parts):
    return read(os.path.join(ROOT, *parts))


def configured(text, version):
    """A template of packaging/ with @VERSION@ filled in."""
    return text.replace(b"@VERSION@", version.encode())


class Entries:
    """The files of one package: archive path -> (bytes, executable)."""

    def __init__(self):
        self.files = {}

    def add(self, path, data, executable=False):
        if path in self.files:
            raise SystemExit("pack.py: %s added twice" % path)
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.files[path] = (data, executable)

    def add_file(self, path, file_path, executable=None):
        if not os.path.isfile(file_path):
            raise SystemExit("pack.py: %s is missing (build it first)" % file_path)
        if executable is None:
            executable = os.access(file_path, os.X_OK)
        self.add(path, read(os.path.realpath(file_path)), executable)

    def write_zip(self, out, compress=True):
        with zipfile.ZipFile(out, "w") as archive:
            for path in sorted(self.files):
                data, executable = self.files[path]
                info = zipfile.ZipInfo(path, ZIP_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
                info.create_system = 3  # Unix, so the modes below count
                info.external_attr = (0o100755 if executable else 0o100644) << 16
                archive.writestr(info, data)

    def write_tgz(self, out):
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            for path in sorted(self.files):
                data, executable = self.files[path]
                info = tarfile.TarInfo(path)
                info.size = len(data)
                info.mtime = EPOCH
                info.mode = 0o755 if executable else 0o644
                info.uname = info.gname = ""
                archive.addfile(info, io.BytesIO(data))
        with open(out, "wb") as f:
            with gzip.GzipFile(fileobj=f, mode="wb", mtime=EPOCH, filename="") as packed:
                packed.write(raw.getvalue())


def linux_library(stage, stem):
    """The real file of a staged Linux library (lib/libX.so -> .so.1 -> .so.1.2.3)."""
    return os.path.realpath(os.path.join(stage, "lib", "lib%s.so" % stem))


def linux_libraries(stage):
    """The staged Linux builds: the simulator always, the product when built."""
    found = [SIMULATOR]
    if os.path.exists(os.path.join(stage, "lib", "lib%s.so" % PRODUCT)):
        found.insert(0, PRODUCT)
    return found


def finish(entries, out, write):
    write(out)
    print("%s: %d files, %d bytes" % (os.path.basename(out), len(entries.files),
                                      os.path.getsize(out)))


# ---- Python wheel -----------------------------------------------------------

def wheel(args):
    name = "kestrabar"
    tag = "py3-none-linux_x86_64"
    dist_info = "%s-%s.dist-info" % (name, args.version)
    entries = Entries()
    entries.add("kestrabar/__init__.py", source("bindings", "python", "kestrabar.py"))
    entries.add("kestrabar/__main__.py", source("packaging", "python", "__main__.py"))
    for stem in linux_libraries(args.stage):
        entries.add_file("kestrabar/lib%s.so" % stem, linux_library(args.stage, stem), False)
    for tool in ("kestrabar", "kestrabar-companion"):
        entries.add_file("kestrabar/" + tool, os.path.join(args.stage, "bin", tool), True)
    metadata = configured(source("packaging", "python", "METADATA.in"), args.version)
    metadata += source("packaging", "python", "README.md")
    entries.add(dist_info + "/METADATA", metadata)
    entries.add(dist_info + "/WHEEL",
                "Wheel-Version: 1.0\nGenerator: kestrabar-pack\nRoot-Is-Purelib: false\n"
                "Tag: %s\n" % tag)
    entries.add(dist_info + "/top_level.txt", "kestrabar\n")
    # RECORD: every file with its sha256 (urlsafe base64, no padding) and size.
    lines = []
    for path in sorted(entries.files):
        data = entries.files[path][0]
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append("%s,sha256=%s,%d" % (path, digest, len(data)))
    lines.append(dist_info + "/RECORD,,")
    entries.add(dist_info + "/RECORD", "\n".join(lines) + "\n")
    out = os.path.join(args.out, "%s-%s-%s.whl" % (name, args.version, tag))
    finish(entries, out, entries.write_zip)


# ---- NuGet package ----------------------------------------------------------

def vendor():
    """KVR_COMPANY and KVR_COPYRIGHT of cmake/version.cmake."""
    text = source("cmake", "version.cmake").decode()
    found = {}
    for key in ("KVR_COMPANY", "KVR_COPYRIGHT"):
        start = text.index("set(%s \"" % key) + len(key) + 6
        found[key] = text[start:text.index("\")", start)]
    return found["KVR_COMPANY"], found["KVR_COPYRIGHT"]


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def git_commit():
    try:
        import subprocess
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def windows_dll(windows, stem):
    return os.path.join(windows, "bin", stem + ".dll")


def require_windows_build(windows):
    """Stops with the commands that make the Windows binaries when a DLL of
    the Windows build is missing."""
    for stem in (PRODUCT, SIMULATOR):
        if not os.path.isfile(windows_dll(windows, stem)):
            raise SystemExit(
                "pack.py: %s is missing: build the Windows binaries first with\n"
                "  cmake --preset mingw-pdb && cmake --build --preset mingw-pdb\n"
                "(or configure the Linux build with -DKVR_WINDOWS_BUILD_DIR=<a MinGW build folder>)"
                % windows_dll(windows, stem))


def nuget(args):
    company, copyright_line = vendor()
    repository = []
    if os.environ.get("KVR_REPOSITORY_URL"):
        repository.append('url="%s"' % xml_text(os.environ["KVR_REPOSITORY_URL"]))
    commit = git_commit()
    if commit:
        repository.append('commit="%s"' % commit)
    manifest = configured(source("packaging", "nuget", "package-manifest.xml.in"), args.version)
    manifest = (manifest.replace(b"@COMPANY@", xml_text(company).encode())
                .replace(b"@COPYRIGHT@", xml_text(copyright_line).encode())
                .replace(b"@REPOSITORY@", (" ".join(repository) + " ").encode() if repository else b""))
    entries = Entries()
    entries.add("KestrabarVR.nuspec", manifest)
    entries.add("README.md", source("packaging", "nuget", "README.md"))
    entries.add("LICENSE.txt", source("packaging", "LICENSE.txt"))
    lib = "lib/netstandard2.0/"
    entries.add_file(lib + "KestrabarVR.dll", args.assembly, False)
    entries.add_file(lib + "KestrabarVR.xml", os.path.splitext(args.assembly)[0] + ".xml", False)
    entries.add(lib + "KestrabarVR.dll.config", source("packaging", "nuget", "KestrabarVR.dll.config"))
    for stem in (PRODUCT, SIMULATOR):
        entries.add_file("runtimes/win-x64/native/%s.dll" % stem, windows_dll(args.windows, stem), False)
    for stem in linux_libraries(args.stage):
        entries.add_file("runtimes/linux-x64/native/lib%s.so" % stem,
                         linux_library(args.stage, stem), False)
    # The Open Packaging Conventions parts that NuGet clients expect.
    properties = "package/services/metadata/core-properties/%s.psmdcp" % uuid.uuid5(
        uuid.NAMESPACE_URL, "KestrabarVR/" + args.version).hex
    entries.add(properties, (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" '
        'xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties">'
        '<dc:creator>%s</dc:creator><dc:identifier>KestrabarVR</dc:identifier>'
        '<version>%s</version><keywords>haptics bluetooth vr kestrabar native</keywords>'
        '</coreProperties>') % (xml_text(company), args.version))
    entries.add("_rels/.rels", (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" '
        'Target="/KestrabarVR.nuspec" Id="R0" />'
        '<Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/'
        'metadata/core-properties" Target="/%s" Id="R1" /></Relationships>') % properties)
    extensions = sorted({os.path.splitext(p)[1][1:] for p in entries.files} - {"rels", "psmdcp", ""})
    entries.add("[Content_Types].xml", (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />'
        '<Default Extension="psmdcp" ContentType="application/vnd.openxmlformats-package.core-properties+xml" />'
        + "".join('<Default Extension="%s" ContentType="application/octet" />' % e for e in extensions)
        + "</Types>"))
    out = os.path.join(args.out, "KestrabarVR.%s.nupkg" % args.version)
    finish(entries, out, entries.write_zip)


# ---- Unity package (UPM) ----------------------------------------------------

def unity_guid(path):
    """A GUID of an asset, the same in every build: from its path in the package."""
    return hashlib.md5(("com.kestrabarvr.sdk/" + path).encode()).hexdigest()


META_TAIL = "  userData: \n  assetBundleName: \n  assetBundleVariant: \n"

# Import settings of a native plugin: which Editor and which players load it.
# (editor OS or None, players among Win64 / Linux64)
PLUGIN_PLATFORMS = {
    PRODUCT + ".dll": ("Windows", ["Win64"]),
    "lib%s.so" % PRODUCT: ("Linux", ["Linux64"]),
    SIMULATOR + ".dll": ("Windows", []),
    "lib%s.so" % SIMULATOR: ("Linux", []),
}


def plugin_meta(guid, name):
    editor_os, players = PLUGIN_PLATFORMS[name]
    excluded = {"Editor": editor_os is None, "Linux64": "Linux64" not in players,
                "OSXUniversal": True, "Win": True, "Win64": "Win64" not in players}
    lines = ["fileFormatVersion: 2", "guid: " + guid, "PluginImporter:", "  externalObjects: {}",
             "  serializedVersion: 2", "  iconMap: {}", "  executionOrder: {}",
             "  defineConstraints: []", "  isPreloaded: 0", "  isOverridable: 1",
             "  isExplicitlyReferenced: 0", "  validateReferences: 1", "  platformData:",
             "  - first:", "      : Any", "    second:", "      enabled: 0", "      settings:"]
    lines += ["        Exclude %s: %d" % (k, v) for k, v in sorted(excluded.items())]
    lines += ["  - first:", "      Any: ", "    second:", "      enabled: 0", "      settings: {}",
              "  - first:", "      Editor: Editor", "    second:",
              "      enabled: %d" % (editor_os is not None), "      settings:",
              "        CPU: %s" % ("x86_64" if editor_os else "AnyCPU"),
              "        DefaultValueInitialized: true", "        OS: %s" % (editor_os or "AnyOS")]
    for player in ("Linux64", "OSXUniversal", "Win", "Win64"):
        lines += ["  - first:", "      Standalone: " + player, "    second:",
                  "      enabled: %d" % (player in players), "      settings:",
                  "        CPU: %s" % ("x86_64" if player in players else "None")]
    return "\n".join(lines) + "\n" + META_TAIL


def asset_meta(guid, path, folder=False):
    if folder:
        return ("fileFormatVersion: 2\nguid: %s\nfolderAsset: yes\nDefaultImporter:\n"
                "  externalObjects: {}\n%s" % (guid, META_TAIL))
    name = os.path.basename(path)
    if name in PLUGIN_PLATFORMS:
        return plugin_meta(guid, name)
    if name == "package.json":
        importer = "PackageManifestImporter:\n  externalObjects: {}\n"
    elif name.endswith(".cs"):
        importer = ("MonoImporter:\n  externalObjects: {}\n  serializedVersion: 2\n"
                    "  defaultReferences: []\n  executionOrder: 0\n  icon: {instanceID: 0}\n")
    elif name.endswith(".asmdef"):
        importer = "AssemblyDefinitionImporter:\n  externalObjects: {}\n"
    else:
        importer = "TextScriptImporter:\n  externalObjects: {}\n"
    return "fileFormatVersion: 2\nguid: %s\n%s%s" % (guid, importer, META_TAIL)


def unity(args):
    company, _ = vendor()
    files = Entries()
    manifest = configured(source("packaging", "unity", "package.json.in"), args.version)
    files.add("package.json", manifest.replace(b"@COMPANY@", company.encode()))
    files.add("README.md", source("packaging", "unity", "README.md"))
    files.add("LICENSE.md", source("packaging", "LICENSE.txt"))
    files.add("Documentation~/KestrabarVR.md", source("docs", "engines.md"))
    files.add("Runtime/KestrabarVR.cs", source("bindings", "csharp", "KestrabarVR.cs"))
    files.add("Runtime/KestrabarVR.Runtime.asmdef",
              source("packaging", "unity", "KestrabarVR.Runtime.asmdef"))
    plugins = "Runtime/Plugins/x86_64/"
    for stem in (PRODUCT, SIMULATOR):
        files.add_file(plugins + stem + ".dll", windows_dll(args.windows, stem), False)
    for stem in linux_libraries(args.stage):
        files.add_file(plugins + "lib%s.so" % stem, linux_library(args.stage, stem), False)
    sample = "Samples~/KestrabarRifle/KestrabarRifle.cs"
    files.add(sample, source("packaging", "unity", *sample.split("/")))
    # A .meta beside every asset and folder Unity imports. Folders ending in
    # "~" are not imported; the sample's files get theirs, so they keep their
    # GUIDs when copied into a project.
    entries = Entries()
    folders = set()
    for path, (data, executable) in files.files.items():
        entries.add("package/" + path, data, executable)
        if path.startswith("Documentation~/"):
            continue
        entries.add("package/%s.meta" % path, asset_meta(unity_guid(path), path))
        parent = os.path.dirname(path)
        while parent and not parent.endswith("~"):
            folders.add(parent)
            parent = os.path.dirname(parent)
    for folder in sorted(folders):
        entries.add("package/%s.meta" % folder, asset_meta(unity_guid(folder + "/"), folder, True))
    out = os.path.join(args.out, "KestrabarVR-Unity-%s.tgz" % args.version)
    finish(entries, out, entries.write_tgz)


# ---- Unreal plugin -----------------------------------------------------------

def unreal(args):
    company, _ = vendor()
    top = "KestrabarVR/"
    plugin = os.path.join(PACKAGING, "unreal", "KestrabarVR")
    entries = Entries()
    major, minor, patch = (int(p) for p in args.version.split("."))
    uplugin = configured(read(os.path.join(plugin, "KestrabarVR.uplugin.in")), args.version)
    uplugin = (uplugin.replace(b"@VERSION_NUMBER@", str(major * 10000 + minor * 100 + patch).encode())
               .replace(b"@COMPANY@", company.encode()))
    entries.add(top + "KestrabarVR.uplugin", uplugin)
    entries.add(top + "README.md", source("packaging", "unreal", "README.md"))
    entries.add(top + "LICENSE.txt", source("packaging", "LICENSE.txt"))
    for folder, _, names in os.walk(os.path.join(plugin, "Source")):
        for name in names:
            path = os.path.join(folder, name)
            entries.add_file(top + os.path.relpath(path, plugin).replace(os.sep, "/"), path, False)
    third_party = top + "Source/ThirdParty/KestrabarVRLibrary/"
    for header in HEADERS:
        entries.add(third_party + "include/" + header, source("include", header))
    binaries = top + "Binaries/ThirdParty/KestrabarVRLibrary/"
    for stem in (PRODUCT, SIMULATOR):
        entries.add_file(third_party + "lib/Win64/%s.lib" % stem,
                         os.path.join(args.windows, "lib", stem + ".lib"), False)
        entries.add_file(binaries + "Win64/%s.dll" % stem, windows_dll(args.windows, stem), False)
    for stem in linux_libraries(args.stage):
        entries.add_file(binaries + "Linux/lib%s.so" % stem, linux_library(args.stage, stem), False)
    out = os.path.join(args.out, "KestrabarVR-Unreal-%s.zip" % args.version)
    finish(entries, out, entries.write_zip)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=["wheel", "nuget", "unity", "unreal"])
    parser.add_argument("--stage", required=True, help="cmake --install --strip of the Linux build")
    parser.add_argument("--windows", help="the MinGW build folder")
    parser.add_argument("--assembly", help="the compiled C# binding (nuget)")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.kind != "wheel" and not args.windows:
        parser.error("%s needs --windows (the MinGW build folder)" % args.kind)
    if args.kind != "wheel":
        require_windows_build(args.windows)
    globals()[args.kind](args)


if __name__ == "__main__":
    main()
