#!/usr/bin/env python3
"""Checks that every lock of the tree is left by a scope guard, so that nothing raising between a lock and its
unlock leaves the lock taken. Names every function that still unlocks by hand: that calls Unlock, UnLock, unlock,
Leave, EndRead, EndWrite, Exit, LeaveCriticalSection, UnlockWaitState, funlockfile or pthread_mutex_unlock, an
unlock helper of the tree, or Release on something the same function Acquires (a plain Release is most often a
reference's). An unlock helper is a function named as an end (UnlockFrames, LeaveAfterFailure) that leaves a lock
and takes none; Leave and Exit count there only on something the same file locks (a player leaving its clock is
no unlock). Not by hand:
- a destructor that unlocks and takes no lock (a guard's own end);
- a function named as an end (Unlock, Leave, EndRead, LoggedRelease, LeaveSection) that takes no lock: a
  lock's own end, made of another's (TZRData::Unlock calling FLock.unlock());
- an unlock right after the same lock's lock, or right inside "if (TryEnter(...)) {", with nothing between
  (waiting for the holders to leave, or asking whether the lock is free);
- a lambda that a guard named in the configuration is made with (TZRFinally unlock([&] { L.Unlock(); }));
- the early end of a guard that the same function declares (std::unique_lock<std::mutex> lk(m); ... lk.unlock()),
  whose type the configuration names or whose type's name ends in Guard (a local guard of a lock no other guard
  fits); an object of the same name in another function is no guard.
A guard that leaves a lock taken by hand (a lambda that unlocks, a guard that adopts the lock) must be built by the
statement right after the lock: a step between that raises would leave the lock taken. Each one built later is
named too.
Every other function that must unlock by hand is listed in scripts/locks.conf with its reason.
Usage: check_locks.py [ROOT] (default: the tree this script is in). Exit 0 when clean, 1 with one line per
offence (and one per allow-list entry that no longer matches), 2 when the configuration cannot be read."""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')
UNLOCKS = {'Unlock', 'UnLock', 'unlock', 'Leave', 'EndRead', 'EndWrite', 'Exit', 'LeaveCriticalSection',
           'UnlockWaitState', 'funlockfile', 'pthread_mutex_unlock'}
LOCKS = {'Lock', 'lock', 'Enter', 'BeginRead', 'BeginWrite', 'Acquire', 'EnterCriticalSection', 'TryEnter',
         'TryEnterCriticalSection', 'TryLock', 'try_lock', 'LockWaitState', 'flockfile', 'pthread_mutex_lock'}
KEYWORDS = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'decltype', 'alignas', 'alignof',
            'static_assert', 'noexcept', 'throw', 'new', 'delete', 'co_return', '__attribute__', 'defined',
            'requires', 'typeid', 'static_cast', 'dynamic_cast', 'reinterpret_cast', 'const_cast'}
QUALIFIERS = {'const', 'volatile', 'override', 'final', 'noexcept', 'mutable', 'constexpr', '&', '&&', 'throw',
              '__attribute__', 'try'}
TOKEN = re.compile(r'[A-Za-z_]\w*|::|->|&&|\|\||[-+*/%^&|!=<>]=|<<|>>|\d[\w.]*|\S')


STRIPPED = re.compile(r'(?P<raw>\bR"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")'
                      r'|(?P<line>//[^\n]*)|(?P<block>/\*.*?\*/)'
                      r'|(?P<pre>^[ \t]*#(?:[^\n]*\\\n)*[^\n]*)'
                      r'|(?P<str>"(?:[^"\\\n]|\\.)*")|(?P<chr>(?<![\w])\'(?:[^\'\\\n]|\\.)*\')',
                      re.S | re.M)


def strip_source(text):
    """The text with comments, literals and preprocessor lines blanked out; line breaks stay where they were."""
    def blank(m):
        kind = m.lastgroup if m.lastgroup != 'delim' else 'raw'
        body = re.sub(r'[^\n]', ' ', m.group(0))
        if m.group('str') or m.group('raw'):
            return '""' + body[2:]
        if m.group('chr'):
            return "''" + body[2:]
        return body
    return STRIPPED.sub(blank, text)


def tokens_of(text):
    """(token, line) pairs."""
    result = []
    for number, line in enumerate(text.split('\n'), 1):
        result += [(t, number) for t in TOKEN.findall(line)]
    return result


def match_forward(toks, i, open_, close):
    depth = 0
    for j in range(i, len(toks)):
        if toks[j] == open_:
            depth += 1
        elif toks[j] == close:
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def match_backward(toks, i, open_, close):
    depth = 0
    for j in range(i, -1, -1):
        if toks[j] == close:
            depth += 1
        elif toks[j] == open_:
            depth -= 1
            if depth == 0:
                return j
    return -1


def is_ident(t):
    return bool(re.match(r'[A-Za-z_]\w*$', t))


def qualifiers_only(toks):
    """Whether toks (what follows a declarator's parameters) are qualifiers, a trailing return type, a member
    initializer list whose last initializer is complete, or nothing."""
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == '->':
            return ':' not in toks[i:] or qualifiers_only(toks[toks.index(':', i):])
        if t == ':':
            return toks[-1] in (')', '}') or toks[-1] == '...'
        if t in QUALIFIERS:
            if i + 1 < len(toks) and toks[i + 1] == '(':
                i = match_forward(toks, i + 1, '(', ')') + 1
            else:
                i += 1
            continue
        if t == '[' and i + 1 < len(toks) and toks[i + 1] == '[':
            i = match_forward(toks, i, '[', ']') + 1
            continue
        return False
    return True


def declarator(head):
    """(name, is_destructor) when head, the tokens before a '{', is a function's heading; else None."""
    i = 0
    while i < len(head):
        if head[i] == '(' and i > 0:
            close = match_forward(head, i, '(', ')')
            before = head[i - 1]
            name_end = i - 1
            if before == '>' and 'operator' not in head[max(0, i - 4):i]:
                start = match_backward(head, i - 1, '<', '>')  # a template's arguments (f<T>(...))
                name_end = start - 1 if start > 0 else -1
            if name_end >= 0 and (is_ident(head[name_end]) or 'operator' in head[max(0, i - 4):i]) \
                    and head[name_end] not in KEYWORDS and qualifiers_only(head[close + 1:]):
                if 'operator' in head[max(0, i - 4):i] and not is_ident(head[name_end]):
                    k = head.index('operator', max(0, i - 4))
                    name = 'operator' + ''.join(head[k + 1:i])
                    name_end = k
                else:
                    name = head[name_end]
                j = name_end
                destructor = j > 0 and head[j - 1] == '~'
                if destructor:
                    name = '~' + name
                    j -= 1
                while j >= 2 and head[j - 1] == '::':
                    prev = j - 2
                    if head[prev] == '>':
                        prev = match_backward(head, prev, '<', '>') - 1
                    if prev < 0 or not is_ident(head[prev]):
                        break
                    name = head[prev] + '::' + name
                    j = prev
                return name, destructor
            i = close + 1
            continue
        i += 1
    return None


def is_lambda(head):
    """Whether the tokens before a '{' end with a lambda's introducer."""
    k = len(head) - 1
    # qualifiers and a trailing return type after the parameters or captures
    for j in range(len(head) - 1, -1, -1):
        if head[j] == '->':
            k = j - 1
            break
        if head[j] in (')', ']', ';', '(', ',', '='):
            break
    while k >= 0 and head[k] in ('mutable', 'constexpr', 'noexcept', 'consteval'):
        k -= 1
    if k >= 0 and head[k] == ')':
        k = match_backward(head, k, '(', ')') - 1
    if k < 0 or head[k] != ']':
        return False
    start = match_backward(head, k, '[', ']')
    return start == 0 or (start > 0 and not is_ident(head[start - 1]) and head[start - 1] not in (')', ']'))


def waits_only(words, idx, receiver):
    """Whether the unlock called at idx directly follows a lock of the same receiver, with nothing between
    (Enter(); Leave(); waits for the holders and can leave nothing taken)."""
    j = idx - (3 if receiver else 1)  # the ';' before the unlock's statement
    if j > 2 and words[j] == '{' and words[j - 1] == ')':  # if (TryEnter...(...)) { Leave...(...); ...
        open_ = match_backward(words, j - 1, '(', ')')
        return open_ > 0 and words[open_ - 1] == 'if' and words[open_ + 1] in LOCKS and words[open_ + 2] == '('
    if j < 0 or words[j] != ';' or words[j - 1] != ')':
        return False
    open_ = match_backward(words, j - 1, '(', ')')
    if open_ < 1 or words[open_ - 1] not in LOCKS:
        return False
    k = open_ - 1
    if receiver:
        if k < 2 or words[k - 1] not in ('.', '->', '::') or words[k - 2] != receiver:
            return False
        k -= 2
    return k > 0 and words[k - 1] in (';', '{', '}')


class Scope:
    def __init__(self, kind, name='', line=0, head=None, start=0):
        self.kind, self.name, self.line = kind, name, line  # kind: file, scope, class, function, lambda, block
        self.head = head or []
        self.calls = []  # (name, receiver, line) of lock and unlock calls directly in this function or lambda
        self.text = []
        self.start = self.end = start  # token indexes: the heading's first token, the closing brace
        self.outer = self  # the outermost function around a lambda (the function itself otherwise)


def functions_of(text, unlocks=frozenset(UNLOCKS)):
    """Each function and lambda with its calls (of a lock, of an unlock in unlocks, of Release), and the file's
    tokens."""
    toks = tokens_of(strip_source(text))
    words = [t for t, _ in toks]
    result = []
    stack = [Scope('file')]
    head_start = 0  # index of the first token of the statement or heading being read
    expr_braces = []  # stack: whether each open '{' is an expression's (an initializer)
    paren = 0
    for idx, (t, line) in enumerate(toks):
        if t in ('(', '['):
            paren += 1
        elif t in (')', ']'):
            paren = max(0, paren - 1)
        if t == ';' and paren == 0:
            head_start = idx + 1
            continue
        if t == ':' and idx > 0 and words[idx - 1] in ('public', 'private', 'protected') and paren == 0:
            head_start = idx + 1
            continue
        if t == '{':
            head = words[head_start:idx]
            # a '{' inside parentheses: a lambda's body or an initializer
            inner = head
            depth = 0
            for j in range(len(head) - 1, -1, -1):
                if head[j] in (')', ']', '}'):
                    depth += 1
                elif head[j] in ('(', '[', '{'):
                    if depth == 0:
                        inner = head[j + 1:]
                        break
                    depth -= 1
                elif head[j] == ',' and depth == 0 and paren > 0:
                    inner = head[j + 1:]
                    break
            kind, name = 'block', ''
            if is_lambda(head):
                kind = 'lambda'
            elif paren > 0:
                kind = 'expr'
            elif head and head[0] in ('namespace', 'extern', 'enum') or (head[:1] == ['template'] and 'class' not in head
                                                                        and 'struct' not in head and '(' not in head):
                kind = 'scope'
            elif any(w in ('class', 'struct', 'union') for w in head[:1] + head[1:3]) and '(' not in head \
                    and '=' not in head:
                kind = 'class'
                names = [w for w in head if is_ident(w) and w not in ('class', 'struct', 'union', 'final',
                                                                         'template', 'typename', 'alignas')]
                colon = head.index(':') if ':' in head else len(head)
                names = [w for w in head[:colon] if is_ident(w) and w not in ('class', 'struct', 'union', 'final',
                                                                               'template', 'typename')]
                name = names[-1] if names else ''
            else:
                d = declarator(head)
                if d and stack[-1].kind in ('file', 'scope', 'class', 'function', 'lambda', 'block'):
                    if head and head[-1] in ('=', ',', 'return', '(') or (inner and inner[-1] == '='):
                        kind = 'expr'
                    elif head and head[0] in ('if', 'for', 'while', 'switch', 'catch', 'else', 'do'):
                        kind = 'block'
                    else:
                        kind, name = 'function', d[0]
                        if d[1]:
                            kind = 'destructor'
                elif head and (head[-1] in ('=', ',', 'return', '(', '[', '{') or is_ident(head[-1])
                               and head[-1] not in ('else', 'do', 'try', 'const', 'override', 'final',
                                                    'noexcept', 'mutable')) and head[0] not in (
                        'if', 'for', 'while', 'switch', 'catch', 'else', 'do', 'try', 'case', 'default'):
                    kind = 'expr'
            if kind == 'expr' or (kind == 'block' and head and is_ident(head[-1]) and head[-1] not in
                                  ('else', 'do', 'try')):
                expr_braces.append(True)
                stack.append(Scope('expr', line=line))
                continue
            expr_braces.append(False)
            if kind in ('class',) and stack[-1].kind in ('class',):
                name = stack[-1].name + '::' + name
            elif kind in ('function', 'destructor') and stack[-1].kind == 'class' and '::' not in name:
                name = stack[-1].name + '::' + name
            elif kind == 'lambda':
                owner = next((s for s in reversed(stack) if s.kind in ('function', 'destructor')), None)
                name = (owner.name if owner else '') + '(lambda)'
            elif kind == 'class' and stack[-1].kind in ('function', 'lambda', 'destructor', 'block'):
                owner = next((s for s in reversed(stack) if s.kind in ('function', 'destructor')), None)
                name = (owner.name + '::' if owner else '') + name
            scope = Scope(kind, name, line, head, head_start)
            scope.outer = next((s for s in stack if s.kind in ('function', 'destructor')), scope)
            stack.append(scope)
            head_start = idx + 1
            paren_saved = paren
            scope.paren = paren_saved
            paren = 0
            continue
        if t == '}':
            if len(stack) > 1:
                scope = stack.pop()
                scope.end = idx
                was_expr = expr_braces.pop() if expr_braces else False
                if scope.kind in ('function', 'destructor', 'lambda'):
                    result.append(scope)
                if not was_expr:
                    paren = getattr(scope, 'paren', 0)
                    if scope.kind == 'lambda' and paren > 0:
                        continue  # the statement that holds the lambda goes on
                    head_start = idx + 1
            continue
        # record calls
        if idx + 1 < len(toks) and words[idx + 1] == '(' and (t in unlocks or t in LOCKS or t == 'Release'):
            owner = next((s for s in reversed(stack) if s.kind in ('function', 'destructor', 'lambda')), None)
            prev = words[idx - 1] if idx > 0 else ''
            if owner is None or prev in ('>', '~') or (is_ident(prev) and prev not in ('return', 'else', 'do',
                                                                                      'throw', 'co_await')):
                continue  # a declaration (TZRFinally unlock(...), void Unlock()), not a call
            receiver = ''
            if idx >= 2 and words[idx - 1] in ('.', '->', '::'):
                receiver = words[idx - 2]
                if receiver == ')':  # (*x).Unlock()
                    receiver = ''
            if t in unlocks and waits_only(words, idx, receiver):
                continue
            owner.calls.append((t, receiver, line))
    return result, toks


GUARD_DECL = r'(?:\b(?:std\s*::\s*)?(?:{names})\b)\s*(?:<[^;{{}}()]*>)?\s*&?\s*(\w+)\s*[({{,);]'


OWN_END = re.compile(r'(?:^|[a-z_])(?:Unlock|UnLock|unlock|Leave|EndRead|EndWrite|Release|Exit)(?:[A-Z_]|$)')


def calls_of(names):
    """A pattern that finds a call of one of names (or of Release) in a file's text."""
    return re.compile(r'\b(?:' + '|'.join(sorted(map(re.escape, names))) + r'|Release)\s*\(')


# Unlock names that also name other things (a player leaves its clock, a thread exits): a call of one leaves a lock
# when the file locks the same receiver.
AMBIGUOUS_UNLOCKS = {'Leave', 'Exit'}


def unlock_helpers(texts):
    """The tree's unlock helpers: functions named as an end (UnlockFrames, LeaveAfterFailure) that leave a lock and
    take none. A call of one leaves a lock like any other unlock, so the names join the unlocks. A plain Release is
    left out (most often a reference's)."""
    helpers = set()
    while True:
        names = UNLOCKS | helpers
        pattern = calls_of(names)
        found = set()
        for _, text in texts:
            if not pattern.search(text):
                continue
            scopes = functions_of(text, names)[0]
            locked = {c[1] for scope in scopes for c in scope.calls if c[0] in LOCKS}
            for scope in scopes:
                short = scope.name.rsplit('::', 1)[-1]
                if scope.kind != 'function' or short in names or short == 'Release' or not OWN_END.search(short):
                    continue
                if any(c[0] in LOCKS for c in scope.calls):
                    continue
                if any(c[0] in names and (c[0] not in AMBIGUOUS_UNLOCKS or c[1] in locked) for c in scope.calls):
                    found.add(short)
        if found <= helpers:
            return helpers
        helpers |= found


def follows_a_lock(words, start):
    """Whether the statement that begins at token start comes right after a lock: the statement before it in its
    block calls one, or it opens a block whose heading calls one (if (TryEnter(...)) {)."""
    end = start - 1
    if end < 0 or words[end] not in (';', '{'):
        return False  # a block stands between
    k, depth = end - 1, 0
    while k >= 0:
        w = words[k]
        if w in (')', ']'):
            depth += 1
        elif w in ('(', '['):
            depth -= 1
        elif depth == 0 and w in (';', '{', '}'):
            break
        k -= 1
    statement = words[k + 1:end]
    return any(w in LOCKS and i + 1 < len(statement) and statement[i + 1] == '(' for i, w in enumerate(statement))


def statement_start(words, idx):
    """The first token of the statement that holds token idx."""
    k, depth = idx - 1, 0
    while k >= 0:
        w = words[k]
        if w in (')', ']', '}'):
            depth += 1
        elif w in ('(', '[', '{'):
            if depth == 0:
                if w == '{':
                    break
            else:
                depth -= 1
        elif depth == 0 and w == ';':
            break
        k -= 1
    return k + 1


def offences_in(rel, text, guards, unlock_names, found, late):
    """Adds to found each function that unlocks by hand, and to late each guard built after a step that can
    raise: a guard that leaves a lock taken by hand (a lambda that unlocks, an adopting guard) must be the very
    next statement after the lock, or whatever raises between the two leaves the lock taken."""
    if not calls_of(unlock_names).search(text) and 'adopt_lock' not in text:
        return
    scopes, toks = functions_of(text, unlock_names)
    words = [t for t, _ in toks]
    guard_re = re.compile(GUARD_DECL.format(names='|'.join(list(map(re.escape, guards)) + [r'\w*Guard'])))
    guard_words = set(guards)
    by_function = {}
    for scope in scopes:
        unlocks = [c for c in scope.calls if c[0] in unlock_names]
        acquires = {c[1] for c in scope.calls if c[0] == 'Acquire'}
        unlocks += [c for c in scope.calls if c[0] == 'Release' and c[1] in acquires]
        locks = [c for c in scope.calls if c[0] in LOCKS]
        outer = scope.outer
        if scope.kind == 'lambda' and unlocks and any(w in guard_words or w.endswith('Guard') for w in scope.head) \
                and not follows_a_lock(words, scope.start):
            late.append((rel, outer.name, toks[scope.start][1]))
        if scope is outer:
            # guards that adopt a lock taken by hand (std::lock_guard<std::mutex> g(m, std::adopt_lock))
            for i in range(scope.start, scope.end):
                if words[i] == 'adopt_lock' and not follows_a_lock(words, statement_start(words, i)):
                    late.append((rel, scope.name, toks[i][1]))
        if scope.kind == 'destructor' and not locks:
            continue
        if OWN_END.search(scope.name.rsplit('::', 1)[-1]) and not locks:
            continue  # the lock's own end (Unlock, LoggedRelease, LeaveSection), handing on to what it is made of
        if scope.kind == 'lambda':
            head = [w for w in scope.head if w not in ('std', '::')]
            if any(g in head for g in guards) and not locks:
                continue
        # the guards this function declares (a lambda: the function around it), its parameters included
        local_guards = set(guard_re.findall(' '.join(words[outer.start:outer.end + 1])))
        unlocks = [c for c in unlocks if c[1] not in local_guards]
        if not unlocks:
            continue
        name = scope.name
        key = (rel, name)
        calls = sorted({c[0] for c in unlocks})
        first = min(c[2] for c in unlocks)
        if key in by_function:
            prev = by_function[key]
            by_function[key] = (min(prev[0], first), sorted(set(prev[1]) | set(calls)))
        else:
            by_function[key] = (first, calls)
    for (rel_, name), (line, calls) in by_function.items():
        found.append((rel_, name, line, calls))


def read_conf(path):
    folders, guards, allowed = [], [], {}
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            text = raw.split('#', 1)[0].strip()
            if not text:
                continue
            words = text.split()
            if words[0] == 'folders':
                folders += words[1:]
            elif words[0] == 'guards':
                guards += words[1:]
            elif words[0] == 'allow':
                if len(words) < 4:
                    raise ValueError(f'{path}:{number}: "allow FILE FUNCTION REASON..." expected')
                allowed[(words[1], words[2])] = number
            else:
                raise ValueError(f'{path}:{number}: "folders", "guards" or "allow" expected')
    if not folders:
        raise ValueError(f'{path}: no "folders" line')
    return folders, guards, allowed


def check(root, conf):
    folders, guards, allowed = read_conf(conf)
    texts = []
    for folder in folders:
        base = os.path.join(root, folder)
        for top, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.') and not d.startswith('build'))
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(top, name)
                rel = os.path.relpath(full, root).replace(os.sep, '/')
                with open(full, encoding='utf-8', errors='replace') as f:
                    texts.append((rel, f.read()))
    unlock_names = frozenset(UNLOCKS | unlock_helpers(texts))
    found, late = [], []
    for rel, text in texts:
        offences_in(rel, text, guards, unlock_names, found, late)
    offences = []
    used = set()
    for rel, name, line, calls in sorted(found):
        if (rel, name) in allowed:
            used.add((rel, name))
            continue
        offences.append(f'{rel}:{line}: {name} unlocks by hand ({", ".join(calls)}); take the lock with a scope '
                        f'guard')
    for rel, name, line in sorted(set(late)):
        if (rel, name) in allowed:
            used.add((rel, name))
            continue
        offences.append(f'{rel}:{line}: {name} builds the guard that leaves its lock after a step that can raise; '
                        f'build it right after the lock')
    for key, number in sorted(allowed.items(), key=lambda kv: kv[1]):
        if key not in used and os.path.exists(os.path.join(root, key[0])):
            offences.append(f'{conf}:{number}: {key[0]} {key[1]} is allowed to unlock by hand but no longer does')
    return offences


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(here)
    conf = os.path.join(root, 'scripts', 'locks.conf')
    if not os.path.exists(conf):
        conf = os.path.join(here, 'locks.conf')
    try:
        offences = check(root, conf)
    except (OSError, ValueError) as e:
        print(f'check_locks: {e}', file=sys.stderr)
        return 2
    for line in offences:
        print(line)
    if offences:
        print(f'check_locks: {len(offences)} offence(s): a lock left by hand stays taken when something between '
              f'raises', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
