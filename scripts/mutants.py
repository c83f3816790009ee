#!/usr/bin/python3
"""Mutation runs: how many small changes to the library's code make a test fail.

Given source files or folders and a seed, picks mutation points in the code with the C++ parser (libclang, with
the compile commands of a build tree), applies one mutant at a time in a scratch tree, rebuilds what depends on
it, runs the test programs of the folder's labels, and records each mutant as killed, lived, timed out or not
compiled, with the changed line.

    scripts/mutants.py --seed 7 --per-lines 200 platform lists runtime video display overlay analytics codec viewer
    scripts/mutants.py --seed 7 --count 5 display/ZRRect.cpp          # five mutants of one file

The scratch trees (WORKDIR/t0, t1, ...) hold a copy of the tracked files and a Release build each: the first is
configured and built (the libraries file by file by default, so that a mutant recompiles one file), the others
are copies of it that run in a mount namespace of their own with the copy over the first's path (as root).
--trees sets how many mutants run at once. Each mutant's tests get the folder's labels' normal time (measured
once on the unchanged tree, with the tests that fail there already left out) times --timeout-factor. Results go to WORKDIR/results.jsonl (one line per mutant,
kept between runs: a run again skips the mutants it already has) and a summary per folder to
WORKDIR/summary.tsv. --list only prints the chosen mutants.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY_DIRS = ["platform", "lists", "runtime", "video", "display", "overlay", "analytics", "codec", "viewer"]

# The ctest labels whose test programs a folder's mutants are run against. The longest prefix wins.
FOLDER_LABELS = {
    "lists": ["lists", "runtime"],
    "platform": ["runtime"],
    "platform/ankrel": ["crypto"],
    "platform/d3d9": ["d3d9", "display"],
    "platform/text": ["d3d9"],
    "platform/win": ["runtime", "d3d9"],
    "platform/zrlib": ["video"],
    "platform/wic": ["video", "d3d9"],
    "platform/gst": ["codec"],
    "platform/vfw": ["codec"],
    "platform/ui": ["codec"],
    "platform/vcl": ["display", "runtime"],
    "runtime": ["runtime", "crypto", "zrdata"],
    "video": ["video"],
    "display": ["display", "video"],
    "overlay": ["overlay"],
    "analytics": ["analytics"],
    "codec": ["codec"],
    "viewer": ["viewer"],
}

STATUSES = ["killed", "lived", "timed out", "not compiled"]


def log(msg):
    print(time.strftime("%H:%M:%S"), msg, flush=True)


def folder_of(rel):
    """The folder a source belongs to for the summary: the top folder, or platform/<sub>."""
    parts = rel.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" and len(parts) > 2 else parts[0]


def labels_of(rel):
    best = ""
    for prefix in FOLDER_LABELS:
        if (rel == prefix or rel.startswith(prefix + "/")) and len(prefix) > len(best):
            best = prefix
    return FOLDER_LABELS.get(best, [])


# ---------------------------------------------------------------------------------------------------------------
# Mutation points

ARITH_KINDS = None  # filled once clang.cindex is loaded
INT_KINDS = None


def load_clang():
    global ARITH_KINDS, INT_KINDS
    import clang.cindex as ci
    if not ci.Config.loaded:
        for lib in ("/usr/lib/llvm-14/lib/libclang.so.1", "/usr/lib/llvm-14/lib/libclang-14.so.1"):
            if os.path.exists(lib):
                ci.Config.set_library_file(lib)
                break
    T = ci.TypeKind
    INT_KINDS = {T.BOOL, T.CHAR_U, T.UCHAR, T.CHAR16, T.CHAR32, T.USHORT, T.UINT, T.ULONG, T.ULONGLONG, T.CHAR_S,
                 T.SCHAR, T.WCHAR, T.SHORT, T.INT, T.LONG, T.LONGLONG, T.ENUM}
    ARITH_KINDS = INT_KINDS | {T.FLOAT, T.DOUBLE, T.LONGDOUBLE}
    return ci


def compile_args(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = a == "-o"
            continue
        if a.endswith((".cpp", ".c")) or a.startswith("-fsanitize") or a.startswith("-fuse-ld"):
            continue
        out.append(a)
    return out + ["-Wno-unknown-warning-option", "-Wno-everything"]


SWAPS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==", "+": "-", "-": "+", "*": "/",
         "/": "*", "%": "*", "&&": "||", "||": "&&", "&": "|", "|": "&", "^": "&", "<<": ">>", ">>": "<<",
         "+=": "-=", "-=": "+=", "*=": "/=", "/=": "*=", "|=": "&=", "&=": "|="}
RELATIONAL = {"<", "<=", ">", ">="}
INTEGRAL_ONLY = {"&", "|", "^", "<<", ">>", "%", "|=", "&="}


def find_points(task):
    """All mutation points of one source: a list of dicts with kind, line, offsets and replacement."""
    rel, entry = task
    ci = load_clang()
    T = ci.TypeKind
    K = ci.CursorKind
    path = entry["file"]
    with open(path, "rb") as f:
        data = f.read()
    index = ci.Index.create()
    tu = index.parse(path, args=compile_args(entry),
                     options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    fname = os.path.realpath(path)

    def in_file(node):
        loc = node.extent.start
        return loc.file is not None and os.path.realpath(loc.file.name) == fname and \
            node.extent.end.file is not None and os.path.realpath(node.extent.end.file.name) == fname

    macros = []
    for c in tu.cursor.get_children():
        if c.kind == K.MACRO_INSTANTIATION and c.location.file and os.path.realpath(c.location.file.name) == fname:
            macros.append((c.extent.start.offset, c.extent.end.offset))
    macros.sort()

    def in_macro(a, b):
        for s, e in macros:
            if s < b and a < e:
                return True
        return False

    def text(node):
        return data[node.extent.start.offset:node.extent.end.offset].decode("utf-8", "replace")

    def kind_of(t):
        return t.get_canonical().kind

    points = []

    def add(kind, a, b, new, node):
        if a >= b or in_macro(a, b):
            return
        old = data[a:b].decode("utf-8", "replace")
        if old == new:
            return
        points.append({"kind": kind, "start": a, "end": b, "old": old, "new": new, "line": node.extent.start.line})

    def operator_token(node):
        kids = list(node.get_children())
        if len(kids) != 2:
            return None, None
        lhs_end = kids[0].extent.end.offset
        for tok in node.get_tokens():
            if tok.extent.start.offset >= lhs_end:
                a, b = tok.extent.start.offset, tok.extent.end.offset
                if data[a:b].decode("utf-8", "replace") == tok.spelling:
                    return tok, kids
                return None, None
        return None, None

    def walk(node, parent):
        for child in node.get_children():
            if not in_file(child):
                continue
            visit(child, node)
            walk(child, child)

    def visit(node, parent):
        k = node.kind
        if k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR):
            tok, kids = operator_token(node)
            if tok is None:
                return
            op = tok.spelling
            lt, rt = kind_of(kids[0].type), kind_of(kids[1].type)
            if op in ("=",) or (k == K.COMPOUND_ASSIGNMENT_OPERATOR and parent.kind == K.COMPOUND_STMT):
                if parent.kind == K.COMPOUND_STMT:
                    add("assignment removed", node.extent.start.offset, node.extent.end.offset, "(void)0", node)
                if op == "=":
                    return
            if op not in SWAPS:
                return
            if op in INTEGRAL_ONLY and not (lt in INT_KINDS and rt in INT_KINDS):
                return
            if op in RELATIONAL | {"+", "-", "*", "/", "+=", "-=", "*=", "/="}:
                ok = (lt in ARITH_KINDS and rt in ARITH_KINDS) or \
                    (op in RELATIONAL and lt == T.POINTER and rt == T.POINTER) or \
                    (op in ("+", "-", "+=", "-=") and lt == T.POINTER and rt in INT_KINDS)
                if not ok:
                    return
            if op in ("&&", "||") and not (lt in ARITH_KINDS | {T.POINTER} and rt in ARITH_KINDS | {T.POINTER}):
                return
            add("operator", tok.extent.start.offset, tok.extent.end.offset, SWAPS[op], node)
        elif k in (K.IF_STMT, K.WHILE_STMT, K.DO_STMT, K.CONDITIONAL_OPERATOR):
            toks = [t.spelling for t in node.get_tokens()][:2]
            if toks[1:] == ["constexpr"]:
                return
            kids = list(node.get_children())
            if k == K.DO_STMT:
                cond = kids[1] if len(kids) > 1 else None
            else:
                cond = kids[0] if kids else None
            if cond is None or not cond.kind.is_expression():
                return
            if k == K.IF_STMT and len(kids) >= 2 and kids[0].kind.is_statement() and not kids[0].kind.is_expression():
                return
            if not in_file(cond):
                return
            a, b = cond.extent.start.offset, cond.extent.end.offset
            add("condition negated", a, b, "!(" + data[a:b].decode("utf-8", "replace") + ")", node)
        elif k in (K.INTEGER_LITERAL, K.FLOATING_LITERAL):
            if parent.kind in (K.CASE_STMT, K.ENUM_CONSTANT_DECL, K.FIELD_DECL) or \
                    parent.kind == K.VAR_DECL and data[node.extent.end.offset:node.extent.end.offset + 1] == b"]":
                return
            spelled = data[node.extent.start.offset:node.extent.end.offset].decode("utf-8", "replace")
            m = re.fullmatch(r"(0[xX][0-9a-fA-F']+|[0-9']+)([uUlL]*)", spelled) if k == K.INTEGER_LITERAL else \
                re.fullmatch(r"([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)([fFlL]?)", spelled)
            if not m:
                return
            digits, suffix = m.group(1).replace("'", ""), m.group(2)
            if k == K.INTEGER_LITERAL:
                value = int(digits, 0) if not (digits.startswith("0") and len(digits) > 1 and digits[1] not in "xX") \
                    else int(digits, 8 if digits[1:2] not in "xX" else 16)
                new = str(value + 1) + suffix if value == 0 or (node.extent.start.offset % 2 == 0) else "0" + suffix
            else:
                value = float(digits)
                new = repr(value + 1.0) + suffix if value == 0.0 or (node.extent.start.offset % 2 == 0) \
                    else "0.0" + suffix
            add("constant", node.extent.start.offset, node.extent.end.offset, new, node)
        elif k == K.CALL_EXPR:
            if parent.kind == K.COMPOUND_STMT and node.spelling not in ("", "operator="):
                add("call removed", node.extent.start.offset, node.extent.end.offset, "(void)0", node)
            elif parent.kind == K.COMPOUND_STMT and node.spelling == "operator=":
                add("assignment removed", node.extent.start.offset, node.extent.end.offset, "(void)0", node)
            if node.spelling.startswith("operator"):
                return
            args = [a for a in node.get_arguments()]
            for i in range(len(args) - 1):
                x, y = args[i], args[i + 1]
                if not (in_file(x) and in_file(y)):
                    continue
                if x.type.get_canonical().spelling != y.type.get_canonical().spelling:
                    continue
                tx, ty = text(x), text(y)
                if not tx or not ty or tx == ty or x.extent.end.offset > y.extent.start.offset:
                    continue
                a, b = x.extent.start.offset, y.extent.end.offset
                between = data[x.extent.end.offset:y.extent.start.offset].decode("utf-8", "replace")
                add("arguments swapped", a, b, ty + between + tx, node)
        elif k == K.RETURN_STMT:
            kids = list(node.get_children())
            if len(kids) != 1 or not in_file(kids[0]):
                return
            e = kids[0]
            et = kind_of(e.type)
            t = text(e)
            if t.strip() in ("true", "false"):
                new = "false" if t.strip() == "true" else "true"
            elif et == T.BOOL:
                new = "!(" + t + ")"
            elif et in INT_KINDS - {T.ENUM}:
                new = "1" if t.strip() == "0" else "0"
            elif et == T.POINTER:
                if t.strip() in ("nullptr", "NULL", "0"):
                    return
                new = "nullptr"
            else:
                return
            add("returned value replaced", e.extent.start.offset, e.extent.end.offset, new, node)

    walk(tu.cursor, tu.cursor)
    seen = set()
    unique = []
    for p in points:
        key = (p["start"], p["end"], p["new"])
        if key not in seen:
            seen.add(key)
            p["file"] = rel
            unique.append(p)
    return rel, unique


def source_lines(rel_dir):
    total = 0
    for base, _, files in os.walk(os.path.join(ROOT, rel_dir)):
        for f in files:
            if f.endswith((".cpp", ".h", ".c")):
                with open(os.path.join(base, f), "rb") as fh:
                    total += fh.read().count(b"\n")
    return total


def choose_mutants(args, commands):
    """The mutants of this run: for each folder, count = its lines / per_lines (or --count), in files drawn by
    their length, each a point of that file drawn uniformly among the point kinds it has."""
    by_folder = {}
    for target in args.paths:
        target = os.path.normpath(target)
        if os.path.isfile(os.path.join(ROOT, target)):
            files = [target]
        else:
            files = sorted(r for r in commands if r == target or r.startswith(target + "/"))
        files = [f for f in files if f in commands and f.endswith(".cpp")]
        if not files:
            sys.exit(f"mutants: no compiled sources under {target}")
        by_folder.setdefault(target, set()).update(files)

    plan = []
    for target in sorted(by_folder):
        files = sorted(by_folder[target])
        sizes = []
        for f in files:
            with open(os.path.join(ROOT, f), "rb") as fh:
                sizes.append(max(1, fh.read().count(b"\n")))
        if args.count:
            count = args.count
        else:
            lines = source_lines(target) if os.path.isdir(os.path.join(ROOT, target)) else sum(sizes)
            count = max(1, round(lines / args.per_lines))
        rng = random.Random(f"{args.seed}:{target}")
        draws = rng.choices(files, weights=sizes, k=count)
        plan.append((target, rng, draws))

    wanted = sorted({f for _, _, draws in plan for f in draws})
    # The points of a source are kept by its content and compile command: a run again parses only what changed.
    cache_dir = os.path.join(args.workdir, "points")
    os.makedirs(cache_dir, exist_ok=True)

    def cache_path(f):
        with open(os.path.join(ROOT, f), "rb") as fh:
            key = hashlib.sha1(fh.read() + commands[f]["command"].encode() + f.encode()).hexdigest()
        return os.path.join(cache_dir, key + ".json")

    points = {}
    for f in wanted:
        if os.path.exists(cache_path(f)):
            with open(cache_path(f)) as fh:
                points[f] = json.load(fh)
    todo = [f for f in wanted if f not in points]
    log(f"parsing {len(todo)} sources ({len(wanted) - len(todo)} known)")
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.trees) as pool:
        for rel, pts in pool.map(find_points, [(f, commands[f]) for f in todo]):
            points[rel] = pts
            with open(cache_path(rel), "w") as fh:
                json.dump(pts, fh)

    mutants = []
    for target, rng, draws in plan:
        taken = set()
        for f in draws:
            pts = [p for p in points[f] if (p["file"], p["start"], p["new"]) not in taken]
            if not pts:
                continue
            kinds = sorted({p["kind"] for p in pts})
            kind = rng.choice(kinds)
            p = rng.choice([p for p in pts if p["kind"] == kind])
            taken.add((p["file"], p["start"], p["new"]))
            mutants.append(dict(p, folder=folder_of(f)))
    for m in mutants:
        m["id"] = f"{m['file']}:{m['line']}:{m['start']}:{m['kind']}:{m['new']}"
    return mutants


def mutated_line(data, m):
    a, b = m["start"], m["end"]
    ls = data.rfind(b"\n", 0, a) + 1
    le = data.find(b"\n", b)
    le = len(data) if le < 0 else le
    before = data[ls:le].decode("utf-8", "replace").strip()
    after = (data[ls:a] + m["new"].encode() + data[b:le]).decode("utf-8", "replace").strip()
    return before, after


# ---------------------------------------------------------------------------------------------------------------
# Scratch trees

def env_for(tree):
    env = dict(os.environ)
    env.update({
        "CCACHE_DIR": os.environ.get("CCACHE_DIR", os.path.expanduser("~/.cache/korvane-ccache")),
        "CCACHE_BASEDIR": tree, "CCACHE_NOHASHDIR": "1", "CCACHE_COMPRESS": "1", "CCACHE_DEPEND": "1",
        "CCACHE_SLOPPINESS": "pch_defines,time_macros,include_file_mtime,include_file_ctime",
        "QT_QPA_PLATFORM": "offscreen",
    })
    return env


def first_tree(tree):
    return os.path.join(os.path.dirname(tree), "t0")


def run(cmd, tree, timeout=None, log_path=None):
    """Runs cmd in the tree, in its own process group; returns (code or None on time-out, seconds). A copy of the
    first tree runs with the copy mounted over the first's path (a mount namespace of its own), as its build
    files name that path."""
    start = time.monotonic()
    out = open(log_path, "wb") if log_path else subprocess.DEVNULL
    home = first_tree(tree)
    if os.path.realpath(tree) != os.path.realpath(home):
        cmd = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$1" && cd "$1" && shift && exec "$@"', tree,
               home] + cmd
    p = subprocess.Popen(cmd, cwd=home, env=env_for(home), stdout=out, stderr=subprocess.STDOUT,
                         start_new_session=True)
    try:
        code = p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        code = None
    if log_path:
        out.close()
    return code, time.monotonic() - start


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True, capture_output=True).stdout
    return [f for f in out.decode().split("\0") if f]


def sync_tree(tree):
    """Makes the tree's sources those of the repository (copies only what differs, so builds stay incremental)."""
    for rel in tracked_files():
        src, dst = os.path.join(ROOT, rel), os.path.join(tree, rel)
        if not os.path.isfile(src):
            continue
        with open(src, "rb") as f:
            want = f.read()
        try:
            with open(dst, "rb") as f:
                if f.read() == want:
                    continue
        except OSError:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(want)
        shutil.copymode(src, dst)


def configure(tree, args):
    build = os.path.join(tree, "build")
    cmd = ["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
           "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DCMAKE_CXX_COMPILER=/usr/bin/c++",
           "-DCMAKE_C_COMPILER=/usr/bin/cc", "-DKORVANE_BENCH=OFF",
           f"-DKORVANE_UNITY_BATCH={args.unity_batch}",
           f"-DKORVANE_TEST_UNITY_BATCH={'8' if args.unity_batch == 0 else ''}"]
    code, _ = run(cmd, tree, log_path=os.path.join(tree, "configure.log"))
    if code != 0:
        sys.exit(f"mutants: configuring {build} failed (see {tree}/configure.log)")


def build_targets(labels_dirs):
    return [f"{d}/all" for d in LIBRARY_DIRS + ["tools"]] + [f"tests/{d}/all" for d in sorted(labels_dirs)]


def test_dirs(tree, labels):
    """The test folders (under tests/) holding a test with one of the labels."""
    out = subprocess.run(["ctest", "--test-dir", "build", "-N", "--show-only=json-v1"], cwd=first_tree(tree),
                         capture_output=True).stdout
    dirs = set()
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if set(props.get("LABELS", [])) & set(labels):
            wd = props.get("WORKING_DIRECTORY", "")
            m = re.search(r"/build/tests/([^/]+)", wd)
            if m:
                dirs.add(m.group(1))
    return dirs


def ctest_cmd(labels, exclude):
    cmd = ["ctest", "--test-dir", "build", "-j1", "--stop-on-failure", "-L", "^(" + "|".join(labels) + ")$",
           "-LE", "^(e2e|fuzz)$"]
    if exclude:
        cmd += ["-E", "^(" + "|".join(re.escape(t) for t in exclude) + ")$"]
    return cmd


def failed_tests(log_path):
    failed = []
    with open(log_path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            m = re.match(r"\s*\d+ - (\S+) \(", line)
            if m:
                failed.append(m.group(1))
    return failed


def prepare_trees(args, label_sets):
    """Builds the first tree, then makes the others copies of it (kept in step on a run again)."""
    trees = [os.path.join(args.workdir, f"t{i}") for i in range(args.trees)]
    all_labels = sorted({l for ls in label_sets for l in ls})
    for i, tree in enumerate(trees):
        if i and not os.path.exists(os.path.join(tree, "build", "build.ninja")):
            shutil.rmtree(tree, ignore_errors=True)
            subprocess.run(["cp", "-a", trees[0], tree], check=True)
        os.makedirs(tree, exist_ok=True)
        sync_tree(tree)
        if not os.path.exists(os.path.join(tree, "build", "build.ninja")):
            configure(tree, args)
        dirs = test_dirs(tree, all_labels)
        log(f"building {tree}")
        code, secs = run(["ninja", "-C", "build", f"-j{args.build_jobs if i else args.first_build_jobs}"]
                         + build_targets(dirs), tree, log_path=os.path.join(tree, "build.log"))
        if code != 0:
            sys.exit(f"mutants: building {tree} failed (see {tree}/build.log)")
        log(f"built {tree} in {secs:.0f} s")
    return trees


def run_baseline(args, tree, labels):
    """A label set's test time on the unchanged tree, and the tests that fail there already (left out of the
    mutants' runs)."""
    log_path = os.path.join(args.workdir, f"baseline-{','.join(labels)}.log")
    cmd = ctest_cmd(labels, [])
    cmd.remove("--stop-on-failure")
    code, secs = run(cmd, tree, log_path=log_path)
    return {"seconds": round(secs, 1), "failing": failed_tests(log_path)}


def run_mutant(args, tree, m, base, lock, results_path):
    src = os.path.join(tree, m["file"])
    with open(src, "rb") as f:
        original = f.read()
    before, after = mutated_line(original, m)
    assert original[m["start"]:m["end"]].decode("utf-8", "replace") == m["old"], m["id"]
    mutated = original[:m["start"]] + m["new"].encode() + original[m["end"]:]
    labels = labels_of(m["file"])
    dirs = test_dirs(tree, labels)
    logs = os.path.join(tree, "mutant.log")
    record = {"id": m["id"], "seed": args.seed, "folder": m["folder"], "file": m["file"], "line": m["line"],
              "kind": m["kind"], "before": before, "after": after, "labels": labels}
    try:
        with open(src, "wb") as f:
            f.write(mutated)
        code, bsecs = run(["ninja", "-C", "build", f"-j{args.build_jobs}"] + build_targets(dirs), tree,
                          timeout=args.build_timeout, log_path=logs)
        record["build_seconds"] = round(bsecs, 1)
        if code != 0:
            record["status"] = "not compiled"
        else:
            limit = args.timeout_factor * base["seconds"] + 60
            code, tsecs = run(ctest_cmd(labels, base["failing"]), tree, timeout=limit, log_path=logs)
            record["test_seconds"] = round(tsecs, 1)
            if code is None:
                record["status"] = "timed out"
            elif code == 0:
                record["status"] = "lived"
            else:
                record["status"] = "killed"
                record["failed"] = failed_tests(logs)[:3]
    finally:
        with open(src, "wb") as f:
            f.write(original)
    with lock:
        with open(results_path, "a") as f:
            f.write(json.dumps(record) + "\n")
        log(f"{record['status']:>12}  {m['file']}:{m['line']}  {m['kind']}: {after}")
    return record


def summarise(results_path, summary_path):
    rows = {}
    with open(results_path) as f:
        for line in f:
            r = json.loads(line)
            key = (r["folder"], r["seed"])
            rows.setdefault(key, {s: 0 for s in STATUSES})[r["status"]] += 1
    lines = ["folder\tseed\tkilled\trun\tlived\ttimed out\tnot compiled"]
    for (folder, seed), c in sorted(rows.items()):
        run_ = c["killed"] + c["lived"] + c["timed out"]
        lines.append(f"{folder}\t{seed}\t{c['killed'] + c['timed out']}\t{run_}\t{c['lived']}\t{c['timed out']}\t"
                     f"{c['not compiled']}")
    with open(summary_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("paths", nargs="+", help="source files or folders, relative to the repository")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--per-lines", type=int, default=200, help="one mutant per this many lines of a folder")
    ap.add_argument("--count", type=int, help="this many mutants per path instead")
    ap.add_argument("--trees", type=int, default=3, help="scratch trees, each running one mutant at a time")
    ap.add_argument("--build-jobs", type=int, default=1, help="ninja jobs per tree for a mutant")
    ap.add_argument("--first-build-jobs", type=int, default=3, help="ninja jobs for the first tree's build")
    ap.add_argument("--unity-batch", type=int, default=0,
                    help="the libraries' batch size in the trees (0: file by file, one mutant recompiles one file)")
    ap.add_argument("--timeout-factor", type=float, default=3.0, help="time-out: this times the tests' normal time")
    ap.add_argument("--build-timeout", type=int, default=1800)
    ap.add_argument("--workdir", default=os.path.join(ROOT, "build-mutants"))
    ap.add_argument("--list", action="store_true", help="only print the chosen mutants")
    ap.add_argument("--limit", type=int, help="run at most this many of the chosen mutants (in a shuffled order)")
    args = ap.parse_args()
    args.workdir = os.path.abspath(args.workdir)

    commands_tree = os.path.join(args.workdir, "t0")
    os.makedirs(args.workdir, exist_ok=True)
    if not os.path.exists(os.path.join(commands_tree, "build", "compile_commands.json")):
        os.makedirs(commands_tree, exist_ok=True)
        sync_tree(commands_tree)
        configure(commands_tree, args)
    else:
        sync_tree(commands_tree)
    with open(os.path.join(commands_tree, "build", "compile_commands.json")) as f:
        entries = json.load(f)
    commands = {}
    for e in entries:
        sources = [e["file"]]
        if "/unity/" in e["file"]:
            # A batch: its sources are compiled with its command.
            with open(e["file"]) as f:
                sources = [os.path.normpath(os.path.join(os.path.dirname(e["file"]), inc))
                           for inc in re.findall(r'#include "([^"]+)"', f.read())]
        for src in sources:
            rel = os.path.relpath(src, commands_tree)
            if rel.split("/")[0] in LIBRARY_DIRS:
                commands[rel] = dict(e, file=os.path.join(commands_tree, rel))

    mutants = choose_mutants(args, commands)
    if args.list:
        for m in mutants:
            print(f"{m['file']}:{m['line']}\t{m['kind']}\t{m['old']!r} -> {m['new']!r}")
        return

    results_path = os.path.join(args.workdir, "results.jsonl")
    done = set()
    if os.path.exists(results_path):
        with open(results_path) as f:
            done = {json.loads(line)["id"] for line in f}
    todo = [m for m in mutants if m["id"] not in done]
    random.Random(args.seed).shuffle(todo)
    if args.limit is not None:
        todo = todo[:args.limit]
    log(f"{len(mutants)} mutants chosen, {len(mutants) - len(todo)} already run, {len(todo)} to run")
    label_sets = sorted({tuple(labels_of(m["file"])) for m in todo})
    trees = prepare_trees(args, label_sets)
    base_path = os.path.join(args.workdir, "baseline.json")
    base = json.load(open(base_path)) if os.path.exists(base_path) else {}
    pending = [",".join(ls) for ls in label_sets if ",".join(ls) not in base]

    lock = threading.Lock()
    queue = list(todo)

    def worker(tree):
        # A normal time still to measure, else a mutant whose labels' normal time is known, else wait for one.
        # The normal times come first: were the mutants of the labels measured first taken while any were left,
        # a run stopped early would hold those folders only, not the seed's sample of every folder.
        while True:
            with lock:
                if not queue:
                    return
                m = None
                key = pending.pop(0) if pending else None
                if key is None:
                    m = next((m for m in queue if ",".join(labels_of(m["file"])) in base), None)
                    if m is not None:
                        queue.remove(m)
            if m is not None:
                run_mutant(args, tree, m, base[",".join(labels_of(m["file"]))], lock, results_path)
            elif key is not None:
                b = run_baseline(args, tree, key.split(","))
                with lock:
                    base[key] = b
                    log(f"normal time of {key}: {b['seconds']:.0f} s, failing already: {b['failing']}")
                    with open(base_path, "w") as f:
                        json.dump(base, f, indent=1)
            else:
                time.sleep(2)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(trees)) as pool:
        for fut in [pool.submit(worker, t) for t in trees]:
            fut.result()
    summarise(results_path, os.path.join(args.workdir, "summary.tsv"))


if __name__ == "__main__":
    main()
