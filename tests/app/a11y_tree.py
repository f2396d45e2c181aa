#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints what a screen reader finds in one running program, through AT-SPI: one JSON
object a line with the top-level window's name, and each control's role, name, the names
of the captions it is labelled by, and its parent's role.
Usage: a11y_tree.py PID"""

import json
import sys

try:
    import pyatspi
except ImportError:
    print("SKIP: pyatspi is not installed (Debian package python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

# Web content can hold thousands of nodes; the names checked are the program's own controls.
WEB_ROLES = {"document web", "document frame"}


def labels_of(node):
    """The names of the captions the node is labelled by, as a screen reader reads them."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                if target is not None:
                    names.append(target.name or "")
    return names


def walk(node, window, out, depth=0, parent_role=""):
    if node is None or depth > 40:
        return
    role = node.getRoleName()
    out.append({"window": window, "role": role, "name": node.name or "",
                "labels": labels_of(node), "parent": parent_role})
    if role in WEB_ROLES:
        return
    for child in node:
        walk(child, window, out, depth + 1, role + ":" + (node.name or ""))


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.get_process_id() == pid]
    if not apps:
        names = [app.name for app in desktop if app is not None]
        print(f"no application with process {pid} on the accessibility bus; found {names}",
              file=sys.stderr)
        return 2
    out = []
    for window in apps[0]:
        if window is not None:
            walk(window, window.name or "", out)
    for entry in out:
        print(json.dumps(entry, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
