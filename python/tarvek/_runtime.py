"""The one loaded library of the process and the path it came from (loaded on first import)."""

from ._native import load

LIBRARY, LIBRARY_PATH = load()
