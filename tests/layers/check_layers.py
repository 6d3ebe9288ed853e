#!/usr/bin/env python3
"""Checks the build's target graph against the layer table (layers.txt beside this script).

  check_layers.py TABLE --build-dir DIR [--cmake CMAKE] [--save-dot FILE]
      the graph CMake makes for that build's sources and cache
  check_layers.py TABLE --dot FILE [--sources ROOT]
      a graph that cmake --graphviz wrote (the checker's own tests use hand-made ones)

With a build folder (or --sources), the sources are checked too: every source of a target with a
'folder' line lies in that folder, and every file of the folder includes, by prefix, only headers of
its own layer or lower ones (the prefix of an include line is the folder name of the layer it
reaches: "cryptoki/token_objects.h").

Exit status 0: the graph keeps the layers; 1: it breaks them, and each offending edge is printed
with the paths through which the checked targets reach it; 2: the table or the graph could not be
read.

Only links count. Build-order dependencies (add_dependencies) are left out of the graph: the
program may well make sure libvelmorsa.so gets built without linking it.
"""

import argparse
import collections
import fnmatch
import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


class InputError(Exception):
    """The table or the graph cannot be read; the check cannot say anything."""


# ---- The table


class Table:
    def __init__(self):
        self.exact = {}  # target name -> layer
        self.patterns = []  # (pattern, layer), in file order
        self.widgets_from = None
        self.widgets = set()
        self.forbidden = set()
        self.folders = {}  # target -> its folder, relative to the source root

    def layer_of(self, name):
        if name in self.exact:
            return self.exact[name]
        layers = {layer for pattern, layer in self.patterns if fnmatch.fnmatchcase(name, pattern)}
        if len(layers) > 1:
            raise InputError(f"{name} matches patterns of layers {sorted(layers)}")
        return layers.pop() if layers else None


def read_table(path):
    table = Table()
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise InputError(f"cannot read the table: {error}") from error
    for number, line in enumerate(lines, 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{path}:{number}"
        keyword, rest = words[0], words[1:]
        if keyword in ("layer", "widgets"):
            if len(rest) < 2 or not rest[0].isdigit():
                raise InputError(f"{where}: expected '{keyword} N NAME...'")
            layer = int(rest[0])
            if keyword == "widgets":
                if table.widgets_from is not None:
                    raise InputError(f"{where}: a second 'widgets' line")
                table.widgets_from = layer
                table.widgets.update(rest[1:])
                continue
            for name in rest[1:]:
                if name in table.exact or name in (p for p, _ in table.patterns):
                    raise InputError(f"{where}: {name} is listed twice")
                if any(c in name for c in "*?["):
                    table.patterns.append((name, layer))
                else:
                    table.exact[name] = layer
        elif keyword == "folder":
            if len(rest) != 2:
                raise InputError(f"{where}: expected 'folder TARGET PATH'")
            table.folders[rest[0]] = rest[1]
        elif keyword == "forbidden":
            if not rest:
                raise InputError(f"{where}: expected 'forbidden NAME...'")
            table.forbidden.update(rest)
        else:
            raise InputError(f"{where}: unknown keyword '{keyword}'")
    if not table.exact and not table.patterns:
        raise InputError(f"{path}: no layers")
    return table


# ---- The graph, as cmake --graphviz writes it:
#   "node3" [ label = "pelorin_platform", shape = octagon ];
#   "node3" -> "node7"  // pelorin_platform -> dl
#   "node6" -> "node3" [ style = dotted ] // pelorin_cryptoki -> pelorin_platform
# A label may carry the target's aliases after the name: "name\n(alias)".

NODE = re.compile(
    r'\s*"(?P<id>[^"]+)"\s*\[\s*label\s*=\s*"(?P<label>(?:[^"\\]|\\.)*)"\s*,\s*shape\s*=\s*\w+\s*\]\s*;\s*'
)
EDGE = re.compile(r'\s*"(?P<src>[^"]+)"\s*->\s*"(?P<dst>[^"]+)"\s*(?:\[[^\]]*\])?\s*(?://.*)?')


class Graph:
    def __init__(self):
        self.names = set()
        self.links = collections.defaultdict(set)  # target -> targets it links

    def edge_count(self):
        return sum(len(linked) for linked in self.links.values())


def parse_dot(text, origin):
    graph = Graph()
    ids = {}
    edges = []
    in_legend = False
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if stripped.startswith("subgraph clusterLegend"):
            in_legend = True
            continue
        if in_legend:
            in_legend = stripped != "}"
            continue
        # Every node and edge line starts with a quoted node id; anything else is layout.
        if not stripped.startswith('"'):
            continue
        node = NODE.fullmatch(line)
        if node:
            name = node["label"].split("\\n", 1)[0].replace('\\"', '"')
            ids[node["id"]] = name
            graph.names.add(name)
            continue
        edge = EDGE.fullmatch(line)
        if edge:
            edges.append((number, edge["src"], edge["dst"]))
            continue
        raise InputError(f"{origin}:{number}: neither a node nor an edge: {stripped}")
    for number, src, dst in edges:
        if src not in ids or dst not in ids:
            raise InputError(f"{origin}:{number}: an edge between nodes never declared")
        if ids[src] != ids[dst]:  # a target whose own commands run it depends on itself
            graph.links[ids[src]].add(ids[dst])
    if not graph.names:
        raise InputError(f"{origin}: no targets in the graph")
    return graph


def graph_of_build(build_dir, cmake, save_dot=None):
    """The graph cmake makes for the build's sources and cache, from a copy of that cache in a
    scratch folder: configuring the build folder itself would rewrite build.ninja, the test lists and
    the link scripts of the test tokens under a ctest run that may be using them."""
    cache = Path(build_dir) / "CMakeCache.txt"
    try:
        text = cache.read_text(encoding="utf-8", errors="surrogateescape")
    except OSError as error:
        raise InputError(f"cannot read {cache}: {error}") from error

    def entry(name):
        found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.MULTILINE)
        return found.group(1) if found else ""

    source, home = entry("CMAKE_HOME_DIRECTORY"), entry("CMAKE_CACHEFILE_DIR")
    if not source or not home:
        raise InputError(f"{cache} names no source folder or build folder")
    with tempfile.TemporaryDirectory(prefix="pelorin-layers-") as scratch:
        scratch = Path(scratch)
        build = scratch / "build"
        build.mkdir()
        # The cache knows the folder it belongs to; paths inside the build folder move along.
        moved = re.sub(re.escape(home) + r"(?=/|$)", lambda _: str(build), text, flags=re.MULTILINE)
        (build / "CMakeCache.txt").write_text(moved, encoding="utf-8", errors="surrogateescape")
        include = scratch / "links_only.cmake"
        own_include = entry("CMAKE_PROJECT_INCLUDE")
        include.write_text(
            "# Included after each project(): build-order dependencies leave no edge in the graph.\n"
            + (f'include("{own_include}")\n' if own_include else "")
            + "macro(add_dependencies)\nendmacro()\n",
            encoding="utf-8",
        )
        # cmake writes FILE.<target> and FILE.<target>.dependers beside the graph: a folder of its own.
        query = build / ".cmake" / "api" / "v1" / "query" / "codemodel-v2"
        query.parent.mkdir(parents=True)
        query.touch()
        dot = scratch / "graph" / "targets.dot"
        dot.parent.mkdir()
        command = [cmake, "-S", source, "-B", str(build), f"-DCMAKE_PROJECT_INCLUDE={include}", f"--graphviz={dot}"]
        started = time.monotonic()
        try:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise InputError(f"cannot run {cmake}: {error}") from error
        seconds = time.monotonic() - started
        if run.returncode != 0 or not dot.is_file():
            tail = "\n".join(run.stdout.splitlines()[-40:])
            raise InputError(f"cmake could not configure {source} with the cache of {build_dir}:\n{tail}")
        graph = dot.read_text(encoding="utf-8")
        if save_dot:
            shutil.copyfile(dot, save_dot)
        sources = target_sources(build)
    return graph, source, seconds, sources


def target_sources(build):
    """Each target's source files, relative to the source root, from CMake's file API."""
    reply = build / ".cmake" / "api" / "v1" / "reply"
    try:
        index = json.loads(next(reply.glob("index-*.json")).read_text(encoding="utf-8"))
        model = json.loads((reply / index["reply"]["codemodel-v2"]["jsonFile"]).read_text(encoding="utf-8"))
        sources = {}
        for target in model["configurations"][0]["targets"]:
            data = json.loads((reply / target["jsonFile"]).read_text(encoding="utf-8"))
            sources[data["name"]] = [s["path"] for s in data.get("sources", []) if not s.get("isGenerated")]
        return sources
    except (StopIteration, OSError, KeyError, ValueError) as error:
        raise InputError(f"cannot read CMake's code model: {error}") from error


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^/">]+)/[^">]+[">]', re.MULTILINE)


def check_sources(table, root, sources=None):
    """Findings of the source check, one line each."""
    root = Path(root)
    prefix_layer = {}
    for target, folder in table.folders.items():
        layer = table.layer_of(target)
        if layer is not None:
            prefix_layer[Path(folder).name] = (layer, target)
    findings = []
    for target, folder in sorted(table.folders.items()):
        own = table.layer_of(target)
        where = root / folder
        if not where.is_dir():
            continue
        for path in (sources or {}).get(target, []):
            if Path(path).is_absolute() or Path(path).parent != Path(folder):
                findings.append(f"FAIL a source outside its folder: {target} ({folder}/) builds {path}")
        for path in sorted(where.iterdir()):
            if path.suffix not in (".cpp", ".h", ".c", ".in"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                reached = prefix_layer.get(match.group(1))
                if reached and reached[0] > own:
                    line = text.count("\n", 0, match.start()) + 1
                    findings.append(f"FAIL includes a higher layer: {path.relative_to(root)}:{line} "
                                    f"({target}, layer {own}) includes {match.group(1)}/ ({reached[1]}, layer {reached[0]})")
    return findings


# ---- The check


def path_to(parents, target):
    path = [target]
    while parents[path[-1]] is not None:
        path.append(parents[path[-1]])
    return path[::-1]


def reachable(graph, start):
    """Parent of every target that start links, directly or not, on a shortest path."""
    parents = {start: None}
    queue = collections.deque([start])
    while queue:
        current = queue.popleft()
        for linked in sorted(graph.links.get(current, ())):
            if linked not in parents:
                parents[linked] = current
                queue.append(linked)
    return parents


def check(graph, table):
    """Returns the checked targets and the findings: (rule, offending edge) -> {checked target: path},
    a shortest path from the checked target across the offending edge."""
    listed = {}
    for name in graph.names:
        layer = table.layer_of(name)
        if layer is not None:
            listed[name] = layer
    if not listed:
        raise InputError("none of the table's targets is in the graph: a different project, or a changed table")
    findings = collections.defaultdict(dict)
    for source in sorted(listed):
        own = listed[source]
        # rule: (the reached target breaks it, the first target on the way that is already wrong)
        rules = {
            "higher": (lambda n: listed.get(n, -1) > own, lambda n: listed.get(n, -1) > own),
            "forbidden": (lambda n: n in table.forbidden, lambda n: n in table.forbidden),
        }
        if table.widgets_from is not None and own < table.widgets_from:
            rules["widgets"] = (
                lambda n: n in table.widgets,
                lambda n: n in table.widgets or listed.get(n, -1) >= table.widgets_from,
            )
        parents = reachable(graph, source)
        for target in sorted(parents):
            if target == source:
                continue
            for rule, (breaks, wrong) in rules.items():
                if not breaks(target):
                    continue
                path = path_to(parents, target)
                step = next(i for i in range(1, len(path)) if wrong(path[i]))
                # A window target in between is the wrong step, but the path goes on to Qt.
                shown = path if rule == "widgets" else path[: step + 1]
                findings[(rule, path[step - 1], path[step])].setdefault(source, shown)
    return listed, findings


def describe(name, listed):
    return f"{name} (layer {listed[name]})" if name in listed else name


def report(findings, listed, table):
    why = {
        "higher": "a target may link only targets of its own layer and lower ones",
        "widgets": f"only layers {table.widgets_from} and up may link {', '.join(sorted(table.widgets))}",
        "forbidden": f"no layer may link {', '.join(sorted(table.forbidden))}: the program loads it at run time",
    }
    title = {"higher": "links a higher layer", "widgets": "links Qt Widgets", "forbidden": "links the crypto library"}
    lines = []
    for (rule, src, dst), paths in sorted(findings.items()):
        lines.append(f"FAIL {title[rule]}: {describe(src, listed)} -> {describe(dst, listed)}")
        lines.append(f"  {why[rule]}; reached from:")
        for source, path in sorted(paths.items(), key=lambda item: (len(item[1]), item[0])):
            lines.append(f"    {describe(source, listed)}: {' -> '.join(path)}")
    return lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("table")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build-dir", help="a configured build folder")
    where.add_argument("--dot", help="a graph written by cmake --graphviz")
    parser.add_argument("--cmake", default="cmake", help="the cmake that configured the build")
    parser.add_argument("--save-dot", help="keep a copy of the graph here")
    parser.add_argument("--sources", help="with --dot: the source root whose folders are checked")
    args = parser.parse_args(argv)
    try:
        table = read_table(args.table)
        sources, root = None, args.sources
        if args.dot:
            origin = args.dot
            try:
                text = Path(args.dot).read_text(encoding="utf-8")
            except OSError as error:
                raise InputError(f"cannot read the graph: {error}") from error
        else:
            text, source, seconds, sources = graph_of_build(args.build_dir, args.cmake, args.save_dot)
            root = source
            origin = f"cmake --graphviz of {source} with the cache of {args.build_dir}"
            print(f"graph: {origin} ({seconds:.1f} s, in a scratch folder)")
        graph = parse_dot(text, origin)
        listed, findings = check(graph, table)
        source_findings = check_sources(table, root, sources) if root else []
    except InputError as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    absent = [name for name in table.exact if name not in graph.names]
    print(f"checked {len(listed)} targets of the table over {graph.edge_count()} links: {', '.join(sorted(listed))}")
    if absent:
        print(f"not in this build (fine): {', '.join(absent)}")
    if root:
        print(f"checked the sources of {len(table.folders)} folders under {root}")
    if findings:
        print(f"\nthe layers are broken at {len(findings)} edge(s):")
        print("\n".join(report(findings, listed, table)))
    if source_findings:
        print(f"\nthe sources break the layers at {len(source_findings)} place(s):")
        print("\n".join(source_findings))
    if findings or source_findings:
        return 1
    print("the layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
