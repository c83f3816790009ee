#!/usr/bin/env python3
"""Public functions of the libraries that no fuzz program executes (the work of scripts/fuzz_coverage.sh).

    fuzz_coverage.py BUILD_DIR PROFDATA [--check] [--prune-debt]

The method, in three steps:

1. What the replays executed. PROFDATA merges the counts the corpus replays of a tree built with
   -DKORVANE_COVERAGE=ON wrote (clang's source-based coverage, -fprofile-instr-generate -fcoverage-mapping).
   A function counts as reached when its entry count is above zero in `llvm-profdata show --all-functions`;
   the profile names a function by its linker (mangled) name.

2. What a library unit declares. A unit is a header under one of the library folders (below) with the sources
   that define what it declares. libclang (python3-clang-14) parses every such header in one translation unit,
   with the include paths and definitions of the tree's compile_commands.json, and lists the functions each
   header declares itself (not what it includes) that a caller can use: free functions of external linkage
   outside any unnamed namespace, and the public member functions (constructors, destructors, operators and
   conversions included) of classes every enclosing class of which is public. Left out, as nothing runs them:
   pure virtual functions, deleted and defaulted ones; left out too, as the class only names them: functions
   a class declares as its friends (a few comparison operators).

3. The match. A declaration is reached when one of the linker names clang gives it (both of a constructor's or
   destructor's variants) is reached. A template has no linker name of its own: a function template, or a
   member of a class template, is reached when any instance of it is, matched by its qualified name without
   template arguments (so its overloads count as one).

A function is named in the lists and the output as "HEADER | QUALIFIED-NAME(PARAMETER TYPES)", as the header
spells the types. --check compares the unreached functions with fuzz/coverage-exceptions.txt (never to be fuzzed,
a reason on each line) and fuzz/coverage-debt.txt (not driven yet) and fails on a function neither reached nor
listed, on an exception that is reached, and on a line that names no public function; it asks for the lines of
debt that are reached now to be dropped, without failing, as the programs that call on two threads reach a few
functions in some runs only. --prune-debt drops the reached and stale lines from the debt list (it never adds
one), except a line with a note: "HEADER | FUNCTION | why some runs reach it and others do not".
"""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict

FOLDERS = ["platform", "lists", "runtime", "video", "display", "overlay", "analytics", "codec", "viewer"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXCEPTIONS = os.path.join(ROOT, "fuzz", "coverage-exceptions.txt")
DEBT = os.path.join(ROOT, "fuzz", "coverage-debt.txt")
SEP = " | "


def headers():
    out = []
    for top in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            out += [os.path.relpath(os.path.join(dirpath, f), ROOT) for f in files if f.endswith(".h")]
    return sorted(out)


def parse_flags(build):
    """The include paths and definitions of every compile of the tree, in a stable order."""
    flags = []
    seen = set()
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for e in entries:
        toks = shlex.split(e["command"]) if "command" in e else e["arguments"]
        i = 0
        while i < len(toks):
            t = toks[i]
            pair = None
            if t in ("-I", "-isystem", "-D") and i + 1 < len(toks):
                pair = (t, toks[i + 1])
                i += 1
            elif t.startswith(("-I", "-D")):
                pair = (t,)
            i += 1
            if pair and pair not in seen:
                seen.add(pair)
                flags.append(pair)
    return [x for p in flags for x in p]


def declarations(build, hdrs):
    """{header: [(name, kind, keys)]}: kind "mangled" with the linker names, or "template" with the qualified
    name. Cached in the build folder by the contents of every header and the flags."""
    flags = parse_flags(build)
    digest = hashlib.sha256(json.dumps(flags).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        digest.update(f.read())
    for h in hdrs:
        digest.update(h.encode())
        with open(os.path.join(ROOT, h), "rb") as f:
            digest.update(f.read())
    cache = os.path.join(build, "fuzz-coverage-declarations.json")
    key = digest.hexdigest()
    try:
        with open(cache) as f:
            data = json.load(f)
        if data.get("key") == key:
            return {h: [tuple(d) for d in ds] for h, ds in data["decls"].items()}
    except (OSError, ValueError):
        pass
    decls = parse_declarations(flags, hdrs)
    with open(cache + ".tmp", "w") as f:
        json.dump({"key": key, "decls": decls}, f)
    os.replace(cache + ".tmp", cache)
    return decls


def parse_declarations(flags, hdrs):
    import clang.cindex as ci
    K = ci.CursorKind
    functions = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION,
                 K.FUNCTION_TEMPLATE}
    scopes = {K.NAMESPACE, K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,
              K.UNEXPOSED_DECL, K.LINKAGE_SPEC}
    classes = {K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}

    # clang_Cursor_getCXXManglings: every linker name of a declaration (a constructor's complete and base
    # object variants); the bindings of this version do not wrap it. A handle of its own keeps the bindings'
    # string type, which frees itself, away from strings the set owns.
    import ctypes
    lib = ctypes.CDLL(ci.conf.lib._name)

    class RawString(ctypes.Structure):
        _fields_ = [("data", ctypes.c_void_p), ("flags", ctypes.c_uint)]

    class StringSet(ctypes.Structure):
        _fields_ = [("strings", ctypes.POINTER(RawString)), ("count", ctypes.c_uint)]

    lib.clang_Cursor_getCXXManglings.restype = ctypes.POINTER(StringSet)
    lib.clang_Cursor_getCXXManglings.argtypes = [ci.Cursor]
    lib.clang_getCString.restype = ctypes.c_char_p
    lib.clang_getCString.argtypes = [RawString]
    lib.clang_disposeStringSet.argtypes = [ctypes.POINTER(StringSet)]

    def manglings(c):
        ptr = lib.clang_Cursor_getCXXManglings(c)
        if not ptr:
            return []
        s = ptr.contents
        names = [lib.clang_getCString(s.strings[i]) for i in range(s.count)]
        lib.clang_disposeStringSet(ptr)
        return [n.decode() for n in names if n]

    def declared_away(c):
        # "= delete" or "= default" after the declarator.
        toks = [t.spelling for t in c.get_tokens()]
        for i in range(len(toks) - 1):
            if toks[i] == "=" and toks[i + 1] in ("delete", "default"):
                return True
        return False

    src = "".join('#include "%s"\n' % os.path.join(ROOT, h) for h in hdrs)
    main = os.path.join(ROOT, "fuzz_coverage_headers.cpp")  # never written: libclang reads it from memory
    index = ci.Index.create()
    tu = index.parse(main, args=["-x", "c++", "-std=c++20", "-I" + ROOT] + flags, unsaved_files=[(main, src)],
                     options=ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES | ci.TranslationUnit.PARSE_INCOMPLETE)
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        sys.exit("fuzz_coverage: the headers do not parse:\n" + "\n".join(str(d) for d in errors[:20]))
    wanted = {os.path.realpath(os.path.join(ROOT, h)): h for h in hdrs}
    decls = defaultdict(list)
    seen = set()

    def qualified(c, counted=False):
        """The enclosing namespaces and classes; counted: a class template as Name<number of arguments>."""
        parts = []
        p = c.semantic_parent
        while p is not None and p.kind != K.TRANSLATION_UNIT:
            if p.kind in classes or p.kind == K.NAMESPACE:
                templated = p.kind in (K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION)
                parts.append(count_template_args(p.displayname) if counted and templated else p.spelling)
            p = p.semantic_parent
        return "::".join(reversed(parts))

    header_of = {}

    def visit(cursor, in_template):
        for c in cursor.get_children():
            f = c.location.file
            if f is None:
                continue
            if f.name not in header_of:
                header_of[f.name] = wanted.get(os.path.realpath(f.name))
            header = header_of[f.name]
            if header is None:
                continue  # what the headers include from elsewhere (the system's, the tests')
            if c.kind in scopes:
                if c.kind == K.NAMESPACE and not c.spelling:
                    continue  # an unnamed namespace: file-local
                if c.kind in classes and cursor.kind in classes and c.access_specifier != ci.AccessSpecifier.PUBLIC:
                    continue  # a nested class a caller cannot name
                if c.kind in classes and not c.is_definition():
                    continue
                visit(c, in_template or c.kind in (K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION))
                continue
            if c.kind not in functions:
                continue
            if cursor.kind in classes and c.access_specifier != ci.AccessSpecifier.PUBLIC:
                continue
            if c.kind in (K.FUNCTION_DECL, K.FUNCTION_TEMPLATE) and cursor.kind not in classes:
                if c.linkage != ci.LinkageKind.EXTERNAL and c.kind == K.FUNCTION_DECL:
                    continue
                if c.storage_class == ci.StorageClass.STATIC:
                    continue
            if c.kind == K.CXX_METHOD and c.is_pure_virtual_method():
                continue
            if c.kind in (K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR) and c.is_default_method():
                continue
            if declared_away(c):
                continue
            name = (qualified(c) + "::" if qualified(c) else "") + c.displayname
            if (header, name) in seen:
                continue  # declared again (an out-of-class definition in the same header)
            seen.add((header, name))
            if in_template or c.kind == K.FUNCTION_TEMPLATE:
                scope = qualified(c, counted=True)
                key = (scope + "::" if scope else "") + strip_template_args(c.spelling)
                # A class template's conversion to its parameter is named by the parameter here and by the type
                # of each instance in the profile: both stand as one conversion.
                key = re.sub(r"::operator type-parameter-\d+-\d+$", "::operator <conversion>", key)
                decls[header].append((name, "template", [key]))
            else:
                keys = manglings(c) or ([c.mangled_name] if c.mangled_name else [])
                decls[header].append((name, "mangled", keys))

    visit(tu.cursor, False)
    return {h: decls[h] for h in sorted(decls)}


def template_groups(s, keep):
    """s with each outermost template argument list replaced: keep(args) gives what stands in its place."""
    out, i = [], 0
    while i < len(s):
        m = re.match(r"operator(<=>|<<=|>>=|<<|>>|<=|>=|<|>|->)", s[i:])
        if m:  # an operator's own signs open no argument list
            out.append(m.group(0))
            i += len(m.group(0))
            continue
        if s[i] != "<":
            out.append(s[i])
            i += 1
            continue
        depth, j, args, start = 0, i, [], i + 1
        while j < len(s):
            if s[j] in "<([":
                depth += 1
            elif s[j] in ">)]":
                depth -= 1
                if depth == 0:
                    break
            elif s[j] == "," and depth == 1:
                args.append(s[start:j])
                start = j + 1
            j += 1
        args.append(s[start:j])
        out.append(keep([a for a in args if a.strip()]))
        i = j + 1
    return "".join(out)


def strip_template_args(s):
    return template_groups(s, lambda args: "")


def count_template_args(s):
    return template_groups(s, lambda args: "<%d>" % len(args))


def template_key(demangled):
    """Scope::Name of a demangled function instance: each class template of its scope as Name<number of
    arguments>, the function's own arguments, its parameters and result left out."""
    s = count_template_args(re.sub(r"\[abi:[^\]]*\]", "", demangled))
    m = re.search(r"operator\(\)|\(", s)  # the parameters start at the first "(" not of "operator()"
    name = s[:m.end() if m and m.group(0) == "operator()" else (m.start() if m else len(s))].strip()
    if " " in name and "operator" not in name:
        name = name.split(" ")[-1]  # a function template's instance carries its result type first
    return re.sub(r"<\d+>$", "", name)


def reached_functions(profdata):
    out = subprocess.run(["llvm-profdata-14", "show", "--all-functions", profdata], check=True,
                         capture_output=True, text=True).stdout
    reached = set()
    name = None
    for line in out.splitlines():
        m = re.match(r"^  (\S.*):$", line)
        if m:
            name = m.group(1)
            continue
        m = re.match(r"^\s+Function count: (\d+)", line)
        if m and name is not None and int(m.group(1)) > 0:
            reached.add(name)
    return reached


def read_list(path, need_reason):
    entries, problems = {}, []
    if not os.path.exists(path):
        return entries, problems
    with open(path) as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = line.split(SEP)
            if len(parts) < 2 or (need_reason and (len(parts) < 3 or not parts[2].strip())):
                problems.append("%s:%d: expected \"HEADER%sFUNCTION%s\": %s" % (
                    os.path.relpath(path, ROOT), no, SEP, SEP + "REASON" if need_reason else "", line))
                continue
            entries[(parts[0].strip(), parts[1].strip())] = (no, SEP.join(parts[2:]).strip())
    return entries, problems


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    check = "--check" in argv
    prune = "--prune-debt" in argv
    if len(args) != 2:
        sys.exit(__doc__)
    build, profdata = args
    hdrs = headers()
    decls = declarations(build, hdrs)
    reached = reached_functions(profdata)
    demangled = {}
    names = sorted(reached)
    if names:
        # An instance of internal linkage (a template instance over a lambda's type) is named "<file>:<linker
        # name>" in the profile: the file goes before demangling.
        plain = [re.sub(r"^\S*?:(?=_Z)", "", n) for n in names]
        res = subprocess.run(["llvm-cxxfilt-14"], input="\n".join(plain) + "\n", capture_output=True, text=True,
                             check=True).stdout.splitlines()
        demangled = dict(zip(names, res))
    template_reached = {template_key(d) for d in demangled.values()}
    template_reached |= {re.sub(r"::operator (?!new\b|delete\b)[A-Za-z_].*$", "::operator <conversion>", k)
                         for k in template_reached}

    unreached = {}
    per_folder = defaultdict(lambda: [0, 0])
    for header, ds in decls.items():
        folder = os.path.dirname(header)
        for name, kind, keys in ds:
            hit = any(k in reached for k in keys) if kind == "mangled" else any(k in template_reached for k in keys)
            per_folder[folder][1] += 1
            if hit:
                per_folder[folder][0] += 1
            else:
                unreached[(header, name)] = True
    all_decls = {(h, n) for h, ds in decls.items() for n, _, _ in ds}

    exceptions, problems = read_list(EXCEPTIONS, True)
    debt, debt_problems = read_list(DEBT, False)
    problems += debt_problems

    if not check and not prune:
        by_header = defaultdict(list)
        for header, name in unreached:
            by_header[header].append(name)
        for header in sorted(by_header):
            print(header)
            for name in sorted(by_header[header]):
                mark = " (exception)" if (header, name) in exceptions else ""
                print("    %s%s" % (name, mark))
        print()

    # The figure per folder, then per library folder as a whole.
    print("%-28s %9s %9s %6s" % ("folder", "reached", "public", "%"))
    tops = defaultdict(lambda: [0, 0])
    for folder in sorted(per_folder):
        r, n = per_folder[folder]
        top = folder.split("/")[0]
        tops[top][0] += r
        tops[top][1] += n
        print("%-28s %9d %9d %5.0f%%" % (folder, r, n, 100.0 * r / n if n else 0))
    print()
    total = [0, 0]
    for top in FOLDERS:
        r, n = tops[top]
        total[0] += r
        total[1] += n
        print("%-28s %9d %9d %5.0f%%" % (top + "/", r, n, 100.0 * r / n if n else 0))
    print("%-28s %9d %9d %5.0f%%" % ("all", total[0], total[1], 100.0 * total[0] / total[1] if total[1] else 0))
    print("unreached: %d, of them listed as exceptions: %d, as debt: %d" % (
        len(unreached), sum(1 for u in unreached if u in exceptions), sum(1 for u in unreached if u in debt)))

    if prune:
        # A line with a note (a third field) names a function some runs reach and others do not: it stays.
        keep = {k for k in debt if k in all_decls and k not in exceptions and (k in unreached or debt[k][1])}
        with open(DEBT) as f:
            lines = f.readlines()
        out = []
        for line in lines:
            parts = line.rstrip("\n").split(SEP)
            if line.strip() and not line.lstrip().startswith("#") and len(parts) >= 2 \
                    and (parts[0].strip(), parts[1].strip()) not in keep:
                continue
            out.append(line)
        with open(DEBT, "w") as f:
            f.writelines(out)
        print("debt: %d lines kept, %d dropped" % (len(keep), len(debt) - len(keep)))
        return 0

    if not check:
        return 0
    fail = list(problems)
    asks = []
    for key in sorted(unreached):
        if key not in exceptions and key not in debt:
            fail.append("not reached by any fuzz program and not listed: %s%s%s" % (key[0], SEP, key[1]))
    for path, entries in ((EXCEPTIONS, exceptions), (DEBT, debt)):
        rel = os.path.relpath(path, ROOT)
        for key, (no, _) in sorted(entries.items(), key=lambda kv: kv[1][0]):
            if key not in all_decls:
                fail.append("%s:%d names no public function of its header (renamed or removed? drop the line): %s"
                            % (rel, no, SEP.join(key)))
            elif key not in unreached and path == DEBT and entries[key][1]:
                pass  # reached in some runs only, as its note says
            elif key not in unreached and path == DEBT:
                asks.append("%s:%d is reached now: drop the line: %s" % (rel, no, SEP.join(key)))
            elif key not in unreached:
                fail.append("%s:%d is reached now: drop the line: %s" % (rel, no, SEP.join(key)))
    both = set(exceptions) & set(debt)
    for key in sorted(both):
        fail.append("listed as both exception and debt: %s" % SEP.join(key))
    if asks:
        # Not a failure: the programs that call on two threads reach a few functions in some runs only (a
        # callback that finds its thread still there), and the test has to give the same answer every run.
        print()
        print("\n".join(asks))
        print("(scripts/fuzz_coverage.sh --prune-debt drops them. A function that the replays reach in some runs"
              " only stays, with a note why as a third field of its line.)")
    if fail:
        print()
        print("\n".join(fail))
        print("\n%d problem(s). A new public function comes with a fuzz program that reaches it (or, if no program"
              " can, a line with its reason in fuzz/coverage-exceptions.txt)." % len(fail))
        return 1
    print("every public function is reached or listed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
