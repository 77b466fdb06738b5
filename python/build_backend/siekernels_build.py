"""The build backend of the siekernels package (PEP 517), with nothing but
the standard library: CMake builds the extension module _core with the
library in a build folder of the repository, and the wheel holds the
package's Python files, _core and libsiekernels.so.1 beside it (_core finds
the library through its $ORIGIN rpath).

Config settings (pip: --config-settings KEY=VALUE; build: -C KEY=VALUE):
  build-dir   the CMake build folder (default: [tool.siekernels] build-dir,
              relative to the repository); SIEKERNELS_BUILD_DIR does the same.
              A folder already configured is built as it stands, so an
              existing build tree (with SIE_BUILD_PYTHON on) is packaged
              without a second compile.
"""
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tomllib
import zipfile
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parents[1]
SOURCE_DIR = PYTHON_DIR.parent


def _pyproject():
    return tomllib.loads((PYTHON_DIR / "pyproject.toml").read_text())


def _version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    found = re.search(r"project\(siekernels VERSION ([0-9.]+)", text)
    if not found:
        raise RuntimeError(f"{SOURCE_DIR / 'CMakeLists.txt'}: no project(siekernels VERSION ...) line")
    return found.group(1)


def _metadata():
    project = _pyproject()["project"]
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}", f"License: {project['license']['text']}",
             f"Requires-Python: {project['requires-python']}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def _build_dir(config_settings):
    given = (config_settings or {}).get("build-dir") or os.environ.get("SIEKERNELS_BUILD_DIR")
    if not given:
        given = _pyproject().get("tool", {}).get("siekernels", {}).get("build-dir", "build-python")
    path = Path(given)
    return path if path.is_absolute() else SOURCE_DIR / path


def _run(command):
    print("siekernels build:", " ".join(str(c) for c in command), file=sys.stderr, flush=True)
    subprocess.run([str(c) for c in command], check=True)


def _build(build):
    if not (build / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        _run(["cmake", "-S", SOURCE_DIR, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
              "-DSIE_BUILD_TESTS=OFF", "-DSIE_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", build, "--target", "_core", "--parallel", jobs])


def _package_files(build):
    """(name in the wheel, path) of every file of the package."""
    package = build / "python" / "siekernels"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    core = package / f"_core{suffix}"
    if not core.exists():
        others = sorted(p.name for p in package.glob("_core*"))
        raise RuntimeError(f"{package}: no {core.name} for this Python ({sys.executable}); found "
                           f"{', '.join(others) or 'none'}; expected a build tree configured with "
                           f"-DPython3_EXECUTABLE={sys.executable}")
    library = build / "libsiekernels.so.1"
    if not library.exists():
        raise RuntimeError(f"{library}: not found; expected the library beside the build tree's top level")
    files = [(f"siekernels/{p.name}", p) for p in sorted(package.glob("*.py"))]
    files += [(f"siekernels/{core.name}", core), ("siekernels/libsiekernels.so.1", library.resolve())]
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def _dist_info():
    return f"siekernels-{_version()}.dist-info"


def _write_metadata_folder(directory):
    info = Path(directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    return info.name


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_folder(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build = _build_dir(config_settings)
    _build(build)
    entries = [(name, path.read_bytes(), 0o755 if path.suffix == ".so" or ".so." in path.name else 0o644)
               for name, path in _package_files(build)]
    info = _dist_info()
    wheel_text = f"Wheel-Version: 1.0\nGenerator: siekernels_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    entries += [(f"{info}/METADATA", _metadata().encode(), 0o644),
                (f"{info}/WHEEL", wheel_text.encode(), 0o644),
                (f"{info}/top_level.txt", b"siekernels\n", 0o644)]
    name = f"siekernels-{_version()}-{_tag()}.whl"
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for entry, data, _ in entries:
        writer.writerow(_record_line(entry, data))
    writer.writerow([f"{info}/RECORD", "", ""])
    entries.append((f"{info}/RECORD", record.getvalue().encode(), 0o644))
    Path(wheel_directory).mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for entry, data, mode in entries:
            item = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            item.external_attr = (0o100000 | mode) << 16
            item.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(item, data)
    return name
