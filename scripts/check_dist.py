#!/usr/bin/env python3
"""Checks the release archives that `make dist` wrote, as a user receives them.

    check_dist.py DIST_FOLDER PACKAGING_FOLDER SOURCE_ROOT

PACKAGING_FOLDER is the release build's packaging/ folder: version.txt names
the version, modules.txt the shipped modules and their descriptions,
lv2-plugins.txt the LV2 plug-ins (URI, Turtle file, name) the bundle holds. Both
archives: one folder with exactly the expected files in name order, all
dated alike; SHA256SUMS.txt matches every other file; README.txt names the
version (Windows line endings in the zip, the same text in the tarball);
LICENSE.txt is MIT. Every binary: no trace of SOURCE_ROOT (the build path).
The .kvm files and kvhost.exe: 32-bit PE without a timestamp, the modules
exporting exactly getModuleProperties and makeModule, and a version resource
with the version, the product name, the copyright and the module's own
description. The Linux files: the .so export the same two functions and link
only against the C and C++ runtimes, kvhost prints the version and
validates the shipped modules by bare name from the unpacked folder, and
kvhost.exe does the same under wine. The LV2 bundle rv-modules.lv2/ in the
tarball: its manifest, one Turtle file per plug-in (each shipped module in
each of its forms) and one library exporting lv2_descriptor alone; every
shipped module has plug-ins; from the unpacked folder lilv lists exactly
the plug-ins and lv2info shows each without a complaint. The Debian package
rv-modules_<version>_amd64.deb holds the tarball's kvhost, modules and LV2
bundle byte for byte, where they are installed (tests/deb/deb_test.sh checks
the package itself). The web
zip: one folder with the site (engine.js, rv-modules.js, rv-modules.wasm,
descriptions.json, the example songs with their index, and every file of
adapters/web/site/) and LICENSE.txt, all dated alike,
without the build path; from the unpacked folder engine.js loads in Node
and lists exactly the shipped modules. Exits 1 with a list of the faults.
"""
import hashlib
import io
import json
import os
import pathlib
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

# The shipped modules: name -> the description its version resource carries.
MODULES = {}
EXPORTS = ["getModuleProperties", "makeModule"]
LV2_BUNDLE = "rv-modules.lv2"
LV2_LIBRARY = LV2_BUNDLE + "/rv-modules.so"
# The LV2 plug-ins: URI -> (Turtle file, name), from lv2-plugins.txt.
LV2_PLUGINS = {}
TEXTS = ["LICENSE.txt", "README.txt", "SHA256SUMS.txt"]
# What the Linux binaries may link against: the C and C++ runtimes of every
# Debian 12, and the JACK client library for kvhost live (README.txt says so).
# A library added here belongs in README.txt too.
LINUX_RUNTIMES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libjack.so.0"}

faults = []


def check(condition, what):
    if not condition:
        faults.append(what)
    return condition


# --- PE files ---------------------------------------------------------------


class Pe:
    def __init__(self, name, data):
        self.name, self.data = name, data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{name}: not a PE file")
        self.machine, sections, self.timestamp = struct.unpack_from("<HHI", data, pe + 4)
        optional_size, self.characteristics = struct.unpack_from("<HH", data, pe + 20)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + 96  # PE32
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"{self.name}: RVA {rva:#x} outside every section")

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def exports(self):
        rva, size = self.directories[0]
        if size == 0:
            return 0, []
        at = self.offset(rva)
        timestamp = struct.unpack_from("<I", self.data, at + 4)[0]
        count, names = struct.unpack_from("<I", self.data, at + 24)[0], struct.unpack_from("<I", self.data, at + 32)[0]
        return timestamp, [self.cstring(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]) for i in range(count)]

    def version_info(self):
        """The fixed file and product versions and the strings of the version resource."""
        rva, size = self.directories[2]
        if size == 0:
            return None
        start = self.offset(rva)
        rsrc = self.data[start:start + size]
        signature = rsrc.find(struct.pack("<I", 0xFEEF04BD))
        if signature < 0:
            return None
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", rsrc, signature + 8)
        fixed = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        strings = {}
        for key in ["FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                    "OriginalFilename", "ProductName", "ProductVersion"]:
            # A String entry: key in UTF-16, a terminating zero, padding to
            # four bytes, then the value in UTF-16 up to its zero.
            at = rsrc.find((key + "\0").encode("utf-16-le"))
            if at < 0:
                continue
            at += 2 * (len(key) + 1)
            at += (4 - (start + at) % 4) % 4
            end = at
            while rsrc[end:end + 2] != b"\0\0":
                end += 2
            strings[key] = rsrc[at:end].decode("utf-16-le")
        return fixed(file_ms, file_ls), fixed(product_ms, product_ls), strings


def check_pe(name, data, version, description, is_module):
    pe = Pe(name, data)
    check(pe.machine == 0x14C and pe.magic == 0x10B, f"{name}: not a 32-bit x86 PE file")
    check(pe.timestamp == 0, f"{name}: PE header timestamp {pe.timestamp}, not 0")
    check(bool(pe.characteristics & 0x2000) == is_module, f"{name}: DLL flag wrong")
    if is_module:
        timestamp, names = pe.exports()
        check(names == EXPORTS, f"{name}: exports {names}, not {EXPORTS}")
        check(timestamp == 0, f"{name}: export table timestamp {timestamp}, not 0")
    info = pe.version_info()
    if not check(info is not None, f"{name}: no version resource"):
        return
    fixed_file, fixed_product, strings = info
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(fixed_file == numbers, f"{name}: file version {fixed_file}, not {numbers}")
    check(fixed_product == numbers, f"{name}: product version {fixed_product}, not {numbers}")
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "rv modules",
                "OriginalFilename": name}
    if description:
        expected["FileDescription"] = description
    for key, value in expected.items():
        check(strings.get(key) == value, f"{name}: {key} is {strings.get(key)!r}, not {value!r}")
    check(strings.get("FileDescription", "") != "", f"{name}: empty FileDescription")
    check(strings.get("LegalCopyright", "").startswith("Copyright (c) "), f"{name}: no copyright")


# --- both archives ----------------------------------------------------------


def check_folder(archive, top, files, binaries, version, root):
    """`files` maps each name in the archive's folder to its bytes."""
    expected = sorted(TEXTS + binaries)
    check(sorted(files) == expected, f"{archive}: holds {sorted(files)}, not {expected}")
    sums = {}
    for line in files.get("SHA256SUMS.txt", b"").decode().splitlines():
        digest, _, name = line.partition("  ")
        sums[name] = digest
    others = sorted(n for n in files if n != "SHA256SUMS.txt")
    check(sorted(sums) == others, f"{archive}: SHA256SUMS.txt lists {sorted(sums)}, not {others}")
    for name, digest in sums.items():
        if name in files:
            check(hashlib.sha256(files[name]).hexdigest() == digest, f"{archive}: checksum of {name} wrong")
    readme = files.get("README.txt", b"").decode()
    check(f"rv modules {version}" in readme and f"kvhost {version}" in readme,
          f"{archive}: README.txt does not show version {version}")
    license_text = files.get("LICENSE.txt", b"").decode()
    check(license_text.startswith("MIT License"), f"{archive}: LICENSE.txt is not the MIT licence")
    for name in binaries:
        check(root.encode() not in files.get(name, b""), f"{archive}: {name} holds the build path {root}")


def check_zip(path, version, root):
    archive = os.path.basename(path)
    top = f"rv-modules-{version}-windows-x86"
    binaries = ["kvhost.exe"] + [m + ".kvm" for m in MODULES]
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        check(names == [top + "/"] + [f"{top}/{n}" for n in sorted(TEXTS + binaries)],
              f"{archive}: entries {names} not one folder in name order")
        check(len({i.date_time for i in infos}) == 1, f"{archive}: entries dated differently")
        files = {i.filename[len(top) + 1:]: z.read(i) for i in infos if not i.is_dir()}
    check_folder(archive, top, files, binaries, version, root)
    for name in ["README.txt", "LICENSE.txt"]:
        text = files.get(name, b"")
        check(text.count(b"\n") > 0 and text.count(b"\n") == text.count(b"\r\n"),
              f"{archive}: {name} without Windows line endings")
    for module, description in MODULES.items():
        if module + ".kvm" in files:
            check_pe(module + ".kvm", files[module + ".kvm"], version, description, True)
    if "kvhost.exe" in files:
        check_pe("kvhost.exe", files["kvhost.exe"], version, None, False)
    return files


def check_tar(path, version, root, windows_files, scratch):
    archive = os.path.basename(path)
    top = f"rv-modules-{version}-linux-x86_64"
    bundle = [f"{LV2_BUNDLE}/{n}" for n in ["manifest.ttl", "rv-modules.so"] + [f for f, _ in LV2_PLUGINS.values()]]
    binaries = ["kvhost"] + [m + ".so" for m in MODULES] + bundle
    with tarfile.open(path) as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        check(names == [top] + [f"{top}/{n}" for n in sorted(TEXTS + binaries + [LV2_BUNDLE])],
              f"{archive}: entries {names} not one folder in name order")
        check(len({m.mtime for m in members}) == 1, f"{archive}: entries dated differently")
        check(all(m.uid == 0 and m.gid == 0 for m in members), f"{archive}: owners not 0")
        for m in members:
            executable = m.isdir() or m.name.endswith(("/kvhost", ".so"))
            check(m.mode == (0o755 if executable else 0o644), f"{archive}: {m.name} mode {m.mode:o}")
        files = {m.name[len(top) + 1:]: tar.extractfile(m).read() for m in members if m.isfile()}
        tar.extractall(scratch)
    check_folder(archive, top, files, binaries, version, root)
    check(files.get("README.txt") == windows_files.get("README.txt", b"").replace(b"\r\n", b"\n"),
          f"{archive}: README.txt differs from the Windows one")
    folder = os.path.join(scratch, top)
    for name in binaries:
        if name.endswith(".ttl"):
            continue
        binary = os.path.join(folder, name)
        needed = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True).stdout
        libraries = {line.split("[")[1].rstrip("]") for line in needed.splitlines() if "(NEEDED)" in line}
        check(libraries <= LINUX_RUNTIMES, f"{archive}: {name} needs {sorted(libraries - LINUX_RUNTIMES)}")
        notes = subprocess.run(["readelf", "-n", binary], capture_output=True, text=True).stdout
        check("GNU_BUILD_ID" not in notes, f"{archive}: {name} carries a build id")
        if name.endswith(".so"):
            symbols = subprocess.run(["nm", "-D", "--defined-only", binary], capture_output=True,
                                     text=True).stdout.split()
            exported = sorted(s for s in symbols[2::3])
            expected = ["lv2_descriptor"] if name == LV2_LIBRARY else EXPORTS
            check(exported == expected, f"{archive}: {name} exports {exported}, not {expected}")
    return folder


def check_runs(linux_folder, windows_files, version, scratch):
    modules = list(MODULES)
    kvhost = os.path.join(linux_folder, "kvhost")
    run = subprocess.run([kvhost, "--version"], capture_output=True, text=True, cwd=scratch)
    check(run.stdout.strip() == f"kvhost {version}", f"linux kvhost --version: {run.stdout!r}")
    run = subprocess.run([kvhost, "validate"] + modules, capture_output=True, text=True, cwd=scratch,
                         env={k: v for k, v in os.environ.items() if k != "KVHOST_MODULE_PATH"})
    check(run.returncode == 0, f"linux kvhost validate: exit {run.returncode}\n{run.stdout}{run.stderr}")

    # lilv takes every entry of an LV2_PATH folder for a bundle: give it a
    # folder holding the unpacked bundle alone.
    lv2_path = os.path.join(scratch, "lv2")
    os.makedirs(lv2_path)
    os.symlink(os.path.join(linux_folder, LV2_BUNDLE), os.path.join(lv2_path, LV2_BUNDLE))
    lv2_env = dict(os.environ, LV2_PATH=lv2_path)
    run = subprocess.run(["lv2ls"], capture_output=True, text=True, env=lv2_env)
    expected = sorted(LV2_PLUGINS)
    for module in modules:
        check(any(name.split(" (")[0] == module for _, name in LV2_PLUGINS.values()),
              f"lv2-plugins.txt: no LV2 plug-in of {module}")
    check(sorted(run.stdout.split()) == expected and run.stderr == "",
          f"lv2ls on the unpacked bundle: {run.stdout.split()}{run.stderr}, not {expected}")
    for uri in expected:
        run = subprocess.run(["lv2info", uri], capture_output=True, text=True, env=lv2_env)
        check(run.returncode == 0 and run.stderr == "" and "MIDI In" in run.stdout,
              f"lv2info {uri}: exit {run.returncode}\n{run.stderr}")

    windows = os.path.join(scratch, "windows")
    os.makedirs(windows)
    for name, data in windows_files.items():
        with open(os.path.join(windows, name), "wb") as f:
            f.write(data)
    wine = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run.sh")
    run = subprocess.run([wine, os.path.join(windows, "kvhost.exe"), "--version"], capture_output=True,
                         text=True)
    check(run.stdout.strip() == f"kvhost {version}", f"kvhost.exe --version: {run.stdout!r}")
    run = subprocess.run([wine, os.path.join(windows, "kvhost.exe"), "validate"] + modules,
                         capture_output=True, text=True)
    check(run.returncode == 0, f"kvhost.exe validate: exit {run.returncode}\n{run.stdout}{run.stderr}")


# --- the Debian package -----------------------------------------------------


def check_deb(path, linux_folder, scratch):
    """The package's binaries and bundle are the tarball's, in their installed places."""
    archive = os.path.basename(path)
    root = os.path.join(scratch, "deb")
    run = subprocess.run(["dpkg-deb", "--extract", path, root], capture_output=True, text=True)
    if not check(run.returncode == 0, f"{archive}: dpkg-deb --extract: {run.stderr}"):
        return
    places = {"kvhost": "usr/bin/kvhost"}
    places.update({f"{m}.so": f"usr/lib/rv-modules/{m}.so" for m in MODULES})
    bundle = os.path.join(linux_folder, LV2_BUNDLE)
    places.update({f"{LV2_BUNDLE}/{n}": f"usr/lib/lv2/{LV2_BUNDLE}/{n}" for n in os.listdir(bundle)})
    for name, place in sorted(places.items()):
        with open(os.path.join(linux_folder, name), "rb") as f:
            expected = f.read()
        installed = pathlib.Path(root, place)
        same = installed.is_file() and installed.read_bytes() == expected
        check(same, f"{archive}: /{place} is not the tarball's {name}")
    installed_bundle = os.path.join(root, "usr/lib/lv2", LV2_BUNDLE)
    if os.path.isdir(installed_bundle):
        extra = sorted(set(os.listdir(installed_bundle)) - set(os.listdir(bundle)))
        check(not extra, f"{archive}: the LV2 bundle also holds {extra}")


# --- the web zip ------------------------------------------------------------


def web_site_files(root):
    """What the web zip's folder holds, subfolders as "name/", in name order."""
    files = ["LICENSE.txt", "descriptions.json", "engine.js", "rv-modules.js", "rv-modules.wasm",
             "examples/", "examples/index.json"]
    songs = os.path.join(root, "examples", "midi")
    files += ["examples/" + name for name in os.listdir(songs) if name.endswith(".mid")]
    site = os.path.join(root, "adapters", "web", "site")
    for folder, subfolders, names in os.walk(site):
        relative = os.path.relpath(folder, site)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        files += [prefix + name + "/" for name in subfolders] + [prefix + name for name in names]
    return sorted(files)


def check_web(path, version, root, scratch):
    archive = os.path.basename(path)
    top = f"rv-modules-{version}-web"
    expected = web_site_files(root)
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        check(names == [top + "/"] + [f"{top}/{n}" for n in expected],
              f"{archive}: entries {names} not one folder of {expected} in name order")
        check(len({i.date_time for i in infos}) == 1, f"{archive}: entries dated differently")
        files = {i.filename[len(top) + 1:]: z.read(i) for i in infos if not i.is_dir()}
        z.extractall(os.path.join(scratch, "web"))
    check(files.get("LICENSE.txt", b"").decode().startswith("MIT License"),
          f"{archive}: LICENSE.txt is not the MIT licence")
    for name, data in files.items():
        check(root.encode() not in data, f"{archive}: {name} holds the build path {root}")
    engine = os.path.join(scratch, "web", top, "engine.js")
    script = ("const { createEngine } = await import(process.argv[1]);"
              "const engine = await createEngine();"
              "console.log(JSON.stringify(engine.modules().map((m) => m.name)));")
    run = subprocess.run(["node", "--input-type=module", "-e", script,
                          pathlib.Path(engine).as_uri()], capture_output=True, text=True)
    listed = run.stdout.strip()
    check(run.returncode == 0 and listed == json.dumps(sorted(MODULES), separators=(",", ":")),
          f"{archive}: engine.js in Node lists {listed}, not {sorted(MODULES)}\n{run.stderr}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    dist, packaging, root = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    with open(os.path.join(packaging, "version.txt")) as f:
        version = f.read().strip()
    with open(os.path.join(packaging, "modules.txt")) as f:
        for line in f.read().splitlines():
            name, _, description = line.partition("\t")
            MODULES[name] = description
    if not MODULES:
        sys.exit(f"check_dist: {packaging}/modules.txt names no module")
    with open(os.path.join(packaging, "lv2-plugins.txt")) as f:
        for line in f.read().splitlines():
            uri, file, name = line.split("\t")
            LV2_PLUGINS[uri] = (file, name)
    zip_path = os.path.join(dist, f"rv-modules-{version}-windows-x86.zip")
    tar_path = os.path.join(dist, f"rv-modules-{version}-linux-x86_64.tar.gz")
    web_path = os.path.join(dist, f"rv-modules-{version}-web.zip")
    deb_path = os.path.join(dist, f"rv-modules_{version}_amd64.deb")
    for path in [zip_path, tar_path, web_path, deb_path]:
        if not os.path.isfile(path):
            sys.exit(f"check_dist: {path} missing")
    with tempfile.TemporaryDirectory() as scratch:
        windows_files = check_zip(zip_path, version, root)
        linux_folder = check_tar(tar_path, version, root, windows_files, scratch)
        check_runs(linux_folder, windows_files, version, scratch)
        check_deb(deb_path, linux_folder, scratch)
        check_web(web_path, version, root, scratch)
    for fault in faults:
        print(f"FAULT: {fault}")
    if faults:
        sys.exit(1)
    print(f"release {version}: the three archives and the Debian package hold what they should")


if __name__ == "__main__":
    main()
