#!/usr/bin/python3
"""Copies a folder tree between two GIO locations the way a file manager does: folders made one by one, every file
through one g_file_copy, one after another.

    gio_tree_copy.py SOURCE_URI TARGET_URI

`gio copy` copies no folders, so the benchmark uses this for GVfs's trees. TARGET_URI must not exist yet.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

ATTRIBUTES = "standard::name,standard::type"


def copy_tree(source, target):
    target.make_directory(None)
    children = source.enumerate_children(ATTRIBUTES, Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, None)
    for info in children:
        child = source.get_child(info.get_name())
        copied = target.get_child(info.get_name())
        if info.get_file_type() == Gio.FileType.DIRECTORY:
            copy_tree(child, copied)
        else:
            child.copy(copied, Gio.FileCopyFlags.NOFOLLOW_SYMLINKS, None, None, None)
    children.close(None)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    copy_tree(Gio.File.new_for_commandline_arg(sys.argv[1]), Gio.File.new_for_commandline_arg(sys.argv[2]))


main()
