"""The peers that tools/deps --tests installs, for the end-to-end scripts: a script that needs one
fails without it, naming what is missing and the Debian package that brings it, since a run that
skipped the comparison would pass with it untried.
"""
import os
import shutil
import sys

# The Debian package of each Python module the scripts import; numpy and Pillow come with
# python3-psd-tools and python3-skimage.
MODULES = {"numpy": "python3-numpy", "PIL": "python3-pil", "psd_tools": "python3-psd-tools",
           "skimage": "python3-skimage", "cv2": "python3-opencv", "tifffile": "python3-tifffile"}


def message(what, package, why=""):
    why = f"; {why}" if why else ""
    return f"{what} is missing (Debian package {package}{why}); tools/deps --tests installs it"


def missing(what, package, why=""):
    """Ends the script as failed: `what`, from Debian's `package`, cannot be used."""
    print("FAIL:", message(what, package, why))
    sys.exit(1)


def missing_module(error):
    """Ends the script as failed for the ImportError of a module the scripts import."""
    name = (error.name or "").split(".")[0]
    missing(name or str(error), MODULES.get(name, "unknown"), f"{sys.executable} cannot import it: {error}")


def require(*peers):
    """Ends the script as failed unless each peer of the (program or path, package) pairs is there: a
    path must exist, a program's name must be on PATH."""
    absent = [(peer, package) for peer, package in peers
              if not (os.path.exists(peer) if os.sep in peer else shutil.which(peer))]
    for peer, package in absent:
        print("FAIL:", message(peer, package))
    if absent:
        sys.exit(1)
