#!/usr/bin/python3
"""Reads a running program through the accessibility bus, as a screen reader does.

Usage:
  atspi_reader.py tree PID
      prints every object of the program's windows, one JSON object a line: path (indexes from
      the application down), role, name, description, states, relations, actions, and the text
      with its per-run attributes where the object has a text interface.
  atspi_reader.py listen PID SECONDS EVENT...
      prints "ready" once listening, then each event of the program as one JSON line (type,
      source role and name, detail1, detail2, any_data) until SECONDS have passed.
  atspi_reader.py press PID NAME
      runs the first action of the first showing object named NAME (what a screen reader's
      "activate" does) and prints its result.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def states(obj):
    return sorted(pyatspi.stateToString(s) for s in obj.getState().getStates())


def relations(obj):
    out = []
    for relation in obj.getRelationSet():
        targets = [relation.getTarget(i).name for i in range(relation.getNTargets())]
        out.append([pyatspi.relationToString(relation.getRelationType()), targets])
    return out


def actions(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def text_of(obj):
    """The text and its runs of attributes, or None without a text interface."""
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    count = text.characterCount
    whole = text.getText(0, -1)
    runs = []
    offset = 0
    while offset < count and len(runs) < 10000:
        attributes, start, end = text.getAttributeRun(offset, False)
        runs.append([start, end, dict(a.split(":", 1) for a in attributes)])
        if end <= offset:
            break
        offset = end
    return {"count": count, "text": whole, "runs": runs}


def describe(obj, path):
    entry = {
        "path": path,
        "role": obj.getRoleName(),
        "name": obj.name,
        "description": obj.description,
        "states": states(obj),
        "relations": relations(obj),
        "actions": actions(obj),
    }
    text = text_of(obj)
    if text is not None:
        entry["text"] = text
    return entry


def walk(obj, path, out, depth=0):
    if obj is None or depth > 40:
        return
    out.append(describe(obj, path))
    # Item views list their rows as children too: the tree's rows are not controls, and there
    # may be thousands.
    if obj.getRole() in (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE):
        return
    # The live log has a part for each of its lines: a few tell enough.
    for i in range(min(obj.childCount, 50)):
        walk(obj.getChildAtIndex(i), path + [i], out, depth + 1)


def tree(pid):
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "no application with pid %d" % pid}))
        return 1
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), [i], out)
    for entry in out:
        print(json.dumps(entry))
    return 0


def listen(pid, seconds, events):
    def on_event(event):
        try:
            if event.host_application is None or event.host_application.get_process_id() != pid:
                return
        except Exception:
            return
        source = event.source
        any_data = event.any_data
        if hasattr(any_data, "name"):
            any_data = any_data.name
        elif not isinstance(any_data, (str, int, float, bool, type(None))):
            any_data = str(any_data)
        print(json.dumps({
            "time": time.monotonic(),
            "type": event.type,
            "role": source.getRoleName() if source is not None else "",
            "name": source.name if source is not None else "",
            "detail1": event.detail1,
            "detail2": event.detail2,
            "any_data": any_data,
        }), flush=True)

    for name in events:
        pyatspi.Registry.registerEventListener(on_event, name)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    # Give the program a moment to hear of the new listener before the test acts.
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


def press(pid, name):
    app = application(pid)
    if app is None:
        print("no application")
        return 1
    found = pyatspi.findDescendant(
        app, lambda o: o.name == name and actions(o) and o.getState().contains(pyatspi.STATE_SHOWING))
    if found is None:
        print("nothing named %r with an action" % name)
        return 1
    print(json.dumps({"role": found.getRoleName(), "done": found.queryAction().doAction(0)}))
    return 0


def main(argv):
    command, pid = argv[1], int(argv[2])
    if command == "tree":
        return tree(pid)
    if command == "listen":
        return listen(pid, float(argv[3]), argv[4:])
    if command == "press":
        return press(pid, argv[3])
    print("unknown command " + command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
