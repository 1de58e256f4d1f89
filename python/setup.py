"""Builds the extension with the project's own CMake build, so that it is the same engine as the
program's: no second list of sources and compiler flags."""

import atexit
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(letterruns VERSION ([0-9.]+)", text).group(1)


class cmake_build(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        # The module alone: no program is built, so no confinement and no libseccomp.
        subprocess.check_call(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DLETTERRUNS_BUILD_TESTS=OFF", "-DLETTERRUNS_CONFINE=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}"]
        )
        subprocess.check_call(["cmake", "--build", str(build), "--target", "letterruns_python"])
        built = next((build / "python" / "letterruns").glob("_letterruns*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built, target)


# Everything the build makes goes to a scratch folder, none of it into the source tree.
SCRATCH = tempfile.mkdtemp(prefix="letterruns-wheel-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

setup(
    version=project_version(),
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
    packages=["letterruns", "letterruns.distributed"],
    # The type stubs and the mark that says the package has them.
    package_data={"letterruns": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("letterruns._letterruns", sources=[])],
    cmdclass={"build_ext": cmake_build},
)
