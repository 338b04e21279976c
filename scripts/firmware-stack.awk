# Static worst-case stack of the firmware image's roots, from the call graph
# and frame sizes of the linked image (scripts/image-call-graph.awk).
# Input, one record per line:
#   FN <function> <frame> <name>   frame: bytes below the return address
#   EDGE <from> <to>               a direct call or tail jump
#   INDIRECT <from>                a call through a pointer
#   TAKEN <function>               a function whose address the image holds
#   FAIL <message>
# Variables: roots (space-separated names), budget (bytes), engine (the print
# engine's functions, space-separated), nesting (how many engine calls may be
# active at once: 2, the engine and its one nested call, unless every format
# handed to the engine at the first level is a known literal without a g, t or
# r directive; then 1, see scripts/check-firmware).
#
# Cost of a function: its frame (pushes, locals, outgoing argument and shadow
# area) plus the 8-byte return address of the call that entered it. A call
# through a pointer either leaves the module (PPI and PEI service members:
# cost 0 here) or reaches a module function whose address is taken; every
# such function is counted as a possible target of every such call. The roots
# are entered only by the PEI Foundation (the entry point, and the notify
# function named by the constant notify descriptor, which the Foundation
# calls from its dispatcher, not inside a call of the module), so their own
# addresses do not count as targets. Recursion fails the check, except for
# the print engine, which renders GUID, time and status texts with a nested
# call of itself. The nested call's formats are fixed texts of integer
# directives only, so at the deepest allowed level the conversions that call
# back into the engine (those on the cycle with a direct call of an engine
# function) are not followed; any other path back into the engine is cut
# there too. With nesting 1 that level is the first: no format of the module
# reaches those conversions. Any other cycle fails.

function short(n, s) {
  s = n
  sub(/@[0-9]+$/, "", s)        # object suffix of a local symbol
  if (s ~ /^\?/) {               # Microsoft-mangled C++ name: ?Name@...
    s = substr(s, 2)
    sub(/@.*/, "", s)
  }
  return s
}

function matches_root(n, r) { return short(n) == r }

function add_edge(from, to, key) {
  key = from SUBSEP to
  if (key in edge) return
  edge[key] = 1
  nout[from]++
  out[from, nout[from]] = to
  nin[to]++
  into[to, nin[to]] = from
}

function fail(msg) { print "FAIL stack: " msg; failed = 1; failures++ }

# Closure over the edges, forward (dir 1) or backward (dir -1), from n.
function reach(n, dir, set, i) {
  if (n in set) return
  set[n] = 1
  if (dir > 0) {
    for (i = 1; i <= nout[n]; i++) reach(out[n, i], dir, set)
  } else {
    for (i = 1; i <= nin[n]; i++) reach(into[n, i], dir, set)
  }
}

# Worst-case bytes from entering n to the deepest return. `depth` counts the
# engine instances active on the path: an instance starts where a function
# outside the engine calls into it (FormatAsciiToBuffer's call of
# FormatAsciiToBufferV stays in the instance). The cost depends only on n,
# depth and whether the caller is an engine function, so it is memoised per
# triple, and best[] keeps the callee that gives it.
function cost(n, from_engine, i, c, worst, pick, level, key, inner) {
  if (!(n in frame)) {
    if (!(n in reported_missing)) fail("no frame size for " short(n))
    reported_missing[n] = 1
    return 0
  }
  level = depth
  key = n SUBSEP level SUBSEP from_engine
  if (key in memo) return memo[key]
  inner = (n in is_engine) && !from_engine
  if (inner && depth >= nesting) return -1          # no deeper nesting
  if ((n in converter) && depth >= nesting) return -1  # nested texts have integer directives only
  if (onpath[n] >= ((n in cycle_set) ? nesting : 1)) {
    fail("recursion through " short(n))
    return 0
  }
  onpath[n]++
  if (inner) depth++
  worst = 0
  pick = ""
  for (i = 1; i <= nout[n]; i++) {
    c = cost(out[n, i], (n in is_engine) ? 1 : 0)
    if (c > worst) { worst = c; pick = out[n, i] }
  }
  if (inner) depth--
  onpath[n]--
  memo[key] = frame[n] + 8 + worst
  best[key] = pick
  return memo[key]
}

# The deepest chain below n, one line per function with its cost.
function print_path(n, steps, level, fe, next_n) {
  level = 0
  fe = 0
  while (n != "" && steps++ < 64) {
    printf "    %6d  %s\n", frame[n] + 8, short(n)
    next_n = best[n, level, fe]
    if ((n in is_engine) && !fe) level++
    fe = (n in is_engine) ? 1 : 0
    n = next_n
  }
}

{
  kind = $1
  rest = $0
  sub(/^[A-Z]+ /, "", rest)
}

kind == "FN" {
  is_function[$2] = 1
  frame[$2] = $3 + 0
  next
}

kind == "EDGE" {
  add_edge($2, $3)
  next
}

kind == "INDIRECT" {
  indirect_sites++
  indirect_from[$2] = 1
  next
}

kind == "TAKEN" {
  taken[$2] = 1
  next
}

kind == "FAIL" {
  fail(rest)
  next
}

END {
  nroots = split(roots, root_names, " ")
  for (r = 1; r <= nroots; r++) {
    root_node[r] = ""
    for (n in is_function) if (matches_root(n, root_names[r])) root_node[r] = n
    if (root_node[r] == "") fail("root " root_names[r] " not found in the image's map")
    else is_root[root_node[r]] = 1
  }
  nengine = split(engine, engine_names, " ")
  for (n in is_function) for (e = 1; e <= nengine; e++) if (short(n) == engine_names[e]) is_engine[n] = 1

  # Module functions reachable through pointers, and the calls through them.
  targets = ""
  ntargets = 0
  for (n in is_function) {
    if ((n in taken) && !(n in is_root)) {
      target_list[++ntargets] = n
      targets = targets " " short(n)
    }
  }
  for (n in indirect_from) for (t = 1; t <= ntargets; t++) add_edge(n, target_list[t])
  printf "stack: %d calls through pointers", indirect_sites
  if (ntargets == 0) print "; no module function has its address taken besides the roots: they leave the module (0 bytes)"
  else print "; each may reach the address-taken functions" targets

  for (n in edge) {
    split(n, m, SUBSEP)
    if (!(m[2] in is_function)) fail(short(m[1]) " calls " m[2] ", which the map does not name")
  }

  # The engine's cycles: the functions on a cycle through an engine function.
  names = ""
  for (e in is_engine) {
    for (n in fwd) delete fwd[n]
    for (n in bwd) delete bwd[n]
    reach(e, 1, fwd)
    reach(e, -1, bwd)
    on_cycle = ((e SUBSEP e) in edge)
    for (n in fwd) if ((n in bwd) && n != e) on_cycle = 1
    if (!on_cycle) continue
    for (n in fwd) {
      if (!(n in bwd) || (n in cycle_set)) continue
      cycle_set[n] = 1
      names = names " " short(n)
    }
  }
  convs = ""
  for (n in cycle_set) {
    if (n in is_engine) continue
    for (i = 1; i <= nout[n]; i++) if (out[n, i] in is_engine) converter[n] = 1
    if (n in converter) convs = convs " " short(n)
  }
  if (names != "") {
    printf "stack: print engine cycle:%s\n", names
    if (nesting > 1) {
      printf "stack: nesting bounded at %d engine calls; at the last, the nesting conversions%s are not followed\n", nesting, convs
    } else {
      printf "stack: one engine call at a time; the nesting conversions%s are not followed\n", convs
    }
  }

  for (r = 1; r <= nroots; r++) {
    if (root_node[r] == "") continue
    for (n in onpath) delete onpath[n]
    depth = 0
    before = failures
    total = cost(root_node[r], 0)
    status = (total <= budget && failures == before) ? "ok" : "FAIL"
    printf "stack: %-24s worst case %5d bytes (budget %d) %s\n", root_names[r], total, budget, status
    print_path(root_node[r])
    if (total > budget) failed = 1
  }
  exit failed ? 1 : 0
}
