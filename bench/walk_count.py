#!/usr/bin/env python3
"""The walk of a run through the solver layer, from a function-entry trace
(bench/walk_hook.c).

walk_count.py EXE TRACE ROOT_FUNCTION [TREE]
Each distinct call edge (caller function -> callee function) is followed
once (a repeated call, e.g. in a loop, is skipped with its subtree). The
'room' of a function is its source file without extension under solver/.
Counted: the distinct call edges from ROOT_FUNCTION down, those of them
that call into a room the run has already left, and the walk (the rooms
the control is in, on every entry and exit, repeats merged) with its steps
into a room already left. With TREE the rooms are the folders of
TREE/solver (a file's room is the folder holding a file of its name), so
that a tree before the folders were made counts by the same rooms."""
import sys, subprocess, collections
import struct, os
exe, trace, root = sys.argv[1], sys.argv[2], sys.argv[3]
# Optional 4th argument: a source tree whose solver/ folders define the
# rooms (concern level): a file's room is the folder holding a file of
# its name there.
folders = None
if len(sys.argv) > 4:
    import os
    folders = {}
    for d, _, fs in os.walk(os.path.join(sys.argv[4], 'solver')):
        for f in fs:
            folders[f.rsplit('.', 1)[0]] = 'solver/' + os.path.relpath(d, os.path.join(sys.argv[4], 'solver'))
raw = open(trace, 'rb').read()
raw = raw[:len(raw) // 9 * 9]
ks, os_ = [], []
for k, a in struct.iter_unpack('<BQ', raw):
    ks.append(k); os_.append(a)
uniq = sorted(set(os_))
out = subprocess.run(['addr2line', '-f', '-C', '-e', exe] + [hex(a) for a in uniq], capture_output=True, text=True).stdout.split('\n')
name, room = {}, {}
for i, a in enumerate(uniq):
    fn, loc = out[2*i], out[2*i+1]
    path = loc.split(':')[0]
    name[int(a)] = fn
    r = None
    if '/solver/' in path:
        r = 'solver/' + path.split('/solver/', 1)[1].rsplit('.', 1)[0]
        if folders is not None: r = folders.get(r.rsplit('/', 1)[1], r)
    room[int(a)] = r
roots = [a for a in name if name[a].split('(')[0].endswith('::' + root)]
if not roots: sys.exit('no ' + root)
stack, seen, walk = [], set(), []
back_calls = 0        # call edges into a room already left
left_rooms = set()
here = [None]
def moved(r, call):
    global back_calls
    if not r or r == here[0]: return
    if call and r in left_rooms:
        back_calls += 1
        if os.environ.get('WALK_DEBUG'): print('  back', here[0], '->', r, name[stack[-2]].split('(')[0] if len(stack) > 1 else '', '->', name[stack[-1]].split('(')[0], file=sys.stderr)
    if here[0]: left_rooms.add(here[0])
    here[0] = r
skip_depth = None
started = False
depth = 0
def at(r):
    if r and (not walk or walk[-1] != r): walk.append(r)
for k, a in zip(ks, os_):
    if not started:
        if k == 69 and a in roots:
            started = True; stack = [a]; at(room[a]); moved(room[a], True)
        continue
    if k == 69:
        if skip_depth is not None:
            depth += 1; continue
        edge = (stack[-1], a)
        if edge in seen:
            skip_depth = 1; depth = 1; continue
        seen.add(edge); stack.append(a); at(room[a] or room[stack[-2]]); moved(room[a] or room[stack[-2]], True)
    else:
        if skip_depth is not None:
            depth -= 1
            if depth == 0: skip_depth = None
            continue
        stack.pop()
        if not stack: break
        at(room[stack[-1]]); moved(room[stack[-1]], False)
visits = collections.Counter(walk)
left, returns = set(), 0
for i, r in enumerate(walk):
    if r in left: returns += 1
    if i > 0: left.add(walk[i-1])
print(f'{root}: {len(seen)} distinct call edges; {back_calls} of them call into a room already left; '
      f'the walk (entries and exits) has {len(walk)} steps, {returns} of them into a room already left')
for r, c in visits.most_common(): print(f'  {c:4d}  {r}')
