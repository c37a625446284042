"""The kzxpak package as a wheel. Built by the tree's CMake target
python-wheel, which puts libkzxpak.so.0 inside the package beside this
file: the wheel then carries the library and is tagged for this platform.
No network: pip wheel --no-build-isolation --no-index."""
import os

from setuptools import setup
from setuptools.dist import Distribution

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "VERSION")) as version_file:
    version = version_file.read().strip()


class CarriesTheLibrary(Distribution):
    """A platform wheel: the package holds a compiled library."""

    def has_ext_modules(self):
        return True


setup(
    name="kzxpak",
    version=version,
    description="KZX pictures and PAK packs, with a Pillow plug-in",
    packages=["kzxpak"],
    package_data={"kzxpak": ["libkzxpak.so.0"]},
    python_requires=">=3.9",
    extras_require={"pillow": ["Pillow"]},
    distclass=CarriesTheLibrary,
    zip_safe=False,
)
