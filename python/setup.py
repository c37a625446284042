"""The kzxpak package as a wheel. Built by the tree's CMake target
python-wheel, which puts libkzxpak.so.0 inside the package beside this
file: the wheel then carries the library and is tagged for this platform.
No network: pip wheel --no-build-isolation --no-index."""
import os

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "VERSION")) as version_file:
    version = version_file.read().strip()


class CarriesTheLibrary(Distribution):
    """The package holds a compiled library: its files go where a platform's
    packages go."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for this platform and any Python 3: the library is reached
    through ctypes, not through Python's C interface."""

    def get_tag(self):
        return ("py3", "none") + tuple(super().get_tag()[2:])


setup(
    name="kzxpak",
    version=version,
    description="KZX pictures and PAK packs, with a Pillow plug-in",
    packages=["kzxpak"],
    package_data={"kzxpak": ["libkzxpak.so.0"]},
    python_requires=">=3.9",
    extras_require={"pillow": ["Pillow"]},
    distclass=CarriesTheLibrary,
    cmdclass={"bdist_wheel": PlatformWheel},
    zip_safe=False,
)
