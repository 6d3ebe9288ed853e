#!/usr/bin/env python3
"""The layer checker's own test: every rule broken once on a small graph must fail with the
offending edge and its paths, a clean graph must pass, and a graph the checker cannot read must not
pass either; then the whole way from a configured build folder, on a tiny CMake project, once
clean and once broken, leaving that build folder as it was.

  test_check_layers.py --cmake CMAKE [--generator GENERATOR]
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECKER = HERE / "check_layers.py"
TABLE = HERE / "layers.txt"
CASES = HERE / "selftest"

# (graph, exit status, lines the output must hold; a line ending in "..." is a beginning); the number of
# FAIL lines must match too.
DOT_CASES = [
    # The table names targets the old graph does not have: the list goes on after velmorsa_api.
    ("clean.dot", 0, ["the layers hold", "not in this build (fine): velmorsa_api..."]),
    ("higher_direct.dot", 1, [
        "FAIL links a higher layer: pelorin_platform (layer 0) -> pelorin_cryptoki (layer 2)",
        "pelorin_platform (layer 0): pelorin_platform -> pelorin_cryptoki",
        "pelorin_base (layer 1): pelorin_base -> pelorin_platform -> pelorin_cryptoki",
    ]),
    ("higher_through_other.dot", 1, [
        "FAIL links a higher layer: card_helpers -> pelorin_zn (layer 4)",
        "pelorin_cryptoki (layer 2): pelorin_cryptoki -> card_helpers -> pelorin_zn",
    ]),
    ("widgets_below_windows.dot", 1, [
        "FAIL links Qt Widgets: pelorin_cryptoki (layer 2) -> Qt::Widgets",
        "pelorin_cryptoki (layer 2): pelorin_cryptoki -> Qt::Widgets -> Qt6::Widgets",
        "pelorin_container (layer 3): pelorin_container -> pelorin_cryptoki -> Qt::Widgets -> Qt6::Widgets",
    ]),
    ("window_below_windows.dot", 1, [
        "FAIL links a higher layer: pelorin_zn (layer 4) -> pelorin_windows (layer 5)",
        "FAIL links Qt Widgets: pelorin_zn (layer 4) -> pelorin_windows (layer 5)",
        "pelorin_zn (layer 4): pelorin_zn -> pelorin_windows -> Qt6::Widgets",
    ]),
    ("crypto_in_program.dot", 1, [
        "FAIL links the crypto library: pelorin (layer 6) -> velmorsa_internal",
        "pelorin (layer 6): pelorin -> velmorsa_internal",
    ]),
    ("crypto_in_layer.dot", 1, [
        "FAIL links the crypto library: pelorin_cryptoki (layer 2) -> velmorsa",
        "pelorin (layer 6): pelorin -> pelorin_windows -> pelorin_cryptoki -> velmorsa",
    ]),
    # The include lines of a source tree: a clean one, and one with a header and a source that reach up.
    ("clean.dot --sources sources_clean", 0, ["the layers hold", "checked the sources of 13 folders under ..."]),
    ("clean.dot --sources sources_wrong", 1, [
        "FAIL includes a higher layer: app/base/registry.cpp:2 (pelorin_base, layer 1) includes windows/ "
        "(pelorin_windows, layer 5)",
        "FAIL includes a higher layer: app/cryptoki/card.h:4 (pelorin_cryptoki, layer 2) includes session/ "
        "(pelorin_session, layer 4)",
    ]),
    ("changed_format.dot", 2, ["check_layers: " + str(CASES / "changed_format.dot") + ":2: neither a node nor an edge: "
                               '"node0" [ shape = octagon, label = "pelorin_platform" ];']),
    ("other_project.dot", 2, ["check_layers: none of the table's targets is in the graph: a different project, or a "
                              "changed table"]),
]

# (BREAK_LAYERS of the tiny project, exit status, lines)
PROJECT_CASES = [
    ("OFF", 0, ["the layers hold"]),
    ("ON", 1, [
        "FAIL links a higher layer: pelorin_platform (layer 0) -> pelorin_cryptoki (layer 2)",
        "pelorin_base (layer 1): pelorin_base -> pelorin_platform -> pelorin_cryptoki",
    ]),
]


def run_checker(*args):
    run = subprocess.run([sys.executable, str(CHECKER), str(TABLE), *args], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=600)
    return run.returncode, run.stdout


def judge(name, status, output, want_status, want_lines):
    lines = [line.strip() for line in output.splitlines()]
    problems = []
    if status != want_status:
        problems.append(f"exit status {status}, expected {want_status}")
    def holds(line):
        if line.endswith("..."):
            return any(have.startswith(line[:-3]) for have in lines)
        return line in lines
    problems += [f"missing line: {line}" for line in want_lines if not holds(line)]
    fails = sum(line.startswith("FAIL ") for line in lines)
    want_fails = sum(line.startswith("FAIL ") for line in want_lines)
    if fails != want_fails:
        problems.append(f"{fails} offending edges reported, expected {want_fails}")
    if problems:
        print(f"FAILED {name}:\n  " + "\n  ".join(problems) + "\n  output:\n    " + output.replace("\n", "\n    "))
        return False
    print(f"ok {name}")
    return True


def snapshot(folder):
    result = {}
    for root, dirs, files in os.walk(folder):
        for entry in dirs + files:
            info = os.lstat(os.path.join(root, entry))
            result[os.path.join(root, entry)] = (info.st_mtime_ns, info.st_size)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    args = parser.parse_args()
    passed = []
    for case, want_status, want_lines in DOT_CASES:
        dot, *more = case.split()
        extra = ["--sources", str(CASES / more[1])] if more else []
        status, output = run_checker("--dot", str(CASES / dot), *extra)
        passed.append(judge(case, status, output, want_status, want_lines))

    for break_layers, want_status, want_lines in PROJECT_CASES:
        name = f"project with BREAK_LAYERS={break_layers}"
        with tempfile.TemporaryDirectory(prefix="layers-selftest-") as build:
            configure = subprocess.run([args.cmake, "-S", str(CASES / "project"), "-B", build, "-G", args.generator,
                                        f"-DBREAK_LAYERS={break_layers}"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
            if configure.returncode != 0:
                print(f"FAILED {name}: cannot configure the tiny project\n{configure.stdout}")
                passed.append(False)
                continue
            before = snapshot(build)
            status, output = run_checker("--build-dir", build, "--cmake", args.cmake)
            ok = judge(name, status, output, want_status, want_lines)
            if snapshot(build) != before:
                print(f"FAILED {name}: the check changed the build folder")
                ok = False
            passed.append(ok)

    print(f"{sum(passed)} passed, {len(passed) - sum(passed)} failed")
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
