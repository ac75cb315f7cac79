"""The peers that tools/deps --tests installs, for the end-to-end scripts: a script that needs one
fails without it, naming what is missing and the Debian package that brings it, since a run that
skipped the comparison would pass with it untried.
"""
import shutil
import sys


def message(what, package, why=""):
    return f"{what} is missing (Debian package {package}{'; ' + why if why else ''}); tools/deps --tests installs it"


def missing(what, package, why=""):
    """Ends the script as failed: `what`, from Debian's `package`, cannot be used."""
    print("FAIL:", message(what, package, why))
    sys.exit(1)


def require(*programs):
    """Ends the script as failed unless PATH finds each program of the (program, package) pairs."""
    absent = [(program, package) for program, package in programs if shutil.which(program) is None]
    for program, package in absent:
        print("FAIL:", message(program, package))
    if absent:
        sys.exit(1)
