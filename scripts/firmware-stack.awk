# Static worst-case stack of the firmware image's roots, from the compiler's
# frame sizes (-fstack-usage) and the call graph of the objects' disassembly.
# Input, one record per line, prepared by scripts/check-firmware:
#   DEF <obj> <nm type> <symbol>   defined symbols of object <obj> (llvm-nm)
#   SU  <obj> <.su line>           frame sizes of object <obj>
#   DIS <obj> <objdump line>       llvm-objdump -d -r of object <obj>
#   REL <obj> <objdump line>       llvm-objdump -r of object <obj> (all sections)
# Variables: roots (space-separated names), budget (bytes), engine (the print
# engine's functions, space-separated), nesting (how many engine calls may be
# active at once: 2, the engine and its one nested call, when some format of the
# module has a g, t or r directive; 1 when none has, see scripts/check-firmware).
#
# Cost of a function: its frame as the compiler reports it (pushes, locals,
# outgoing argument and shadow area) plus the 8-byte return address of the call
# that entered it. A call through a pointer either leaves the module (PPI and
# PEI service members: cost 0 here) or reaches a module function whose address
# is taken; every such function is counted as a possible target of every such
# call. The roots are entered only by the PEI Foundation (the entry point, and
# the notify function named by the constant notify descriptor, which the
# Foundation calls from its dispatcher, not inside a call of the module), so
# their own addresses do not count as targets. Recursion fails the check,
# except for the print engine, which renders GUID, time and status texts with a
# nested call of itself. The nested call's formats are fixed texts of integer
# directives only, so at the deepest allowed level the conversions that call
# back into the engine (those on the cycle with a direct call of an engine
# function) are not followed; any other path back into the engine is cut there
# too. With nesting 1 that level is the first: no format of the module reaches
# those conversions. Any other cycle fails.

function short(n, s) {
  s = n
  sub(/@[0-9]+$/, "", s)        # object suffix of a local symbol
  if (s ~ /^\?/) {               # Microsoft-mangled C++ name: ?Name@...
    s = substr(s, 2)
    sub(/@.*/, "", s)
  }
  return s
}

# Node name of symbol s as seen from object k: local symbols carry the object.
function node(k, s) { return ((k SUBSEP s) in local) ? s "@" k : s }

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

# A direct branch whose target has no relocation stays inside its object: an
# edge when it names another function (or calls its own).
function flush_branch() {
  if (last_branch && !direct_done && pending_target != "") {
    if (pending_target != fn || pending_call) add_edge(fn, pending_target)
  }
  last_branch = 0
  direct_done = 0
  pending_target = ""
}

{
  kind = $1
  k = $2
  rest = $0
  sub(/^[A-Z]+ [0-9]+ /, "", rest)
}

kind == "DEF" {
  if ($3 == "t" || $3 == "T") {
    if ($3 == "t") local[k, $4] = 1
    is_function[node(k, $4)] = 1
  }
  next
}

kind == "SU" {
  split(rest, f, "\t")
  name = f[1]
  sub(/^.*:/, "", name)
  if (f[3] != "static") fail("frame of " short(name) " is " f[3] " (not a fixed size)")
  nd = node(k, name)
  if (!(nd in frame) || f[2] + 0 > frame[nd]) frame[nd] = f[2] + 0
  next
}

kind == "DIS" {
  if (match(rest, /^[0-9a-f]+ <.*>:$/)) {
    flush_branch()
    fn = rest
    sub(/^[0-9a-f]+ </, "", fn)
    sub(/>:$/, "", fn)
    fn = node(k, fn)
    is_function[fn] = 1
    next
  }
  if (rest ~ /IMAGE_REL_AMD64_/) {
    target = rest
    sub(/^.*IMAGE_REL_AMD64_[A-Z0-9]+[ \t]+/, "", target)
    target = node(k, target)
    if (last_branch) {
      add_edge(fn, target)
      direct_done = 1
    } else {
      code_ref[target] = 1
    }
    next
  }
  if (rest ~ /^ +[0-9a-f]+:[ \t]/) {
    # An instruction: "  addr:\tmnemonic\toperands".
    flush_branch()
    split(rest, parts, "\t")
    mnemonic = parts[2]
    operands = parts[3]
    if (mnemonic ~ /^(call|j)/) {
      if (operands ~ /^\*/) {
        indirect_sites++
        indirect_from[fn] = 1
      } else {
        last_branch = 1
        pending_call = (mnemonic ~ /^call/)
        if (match(operands, /<[^>+]*/)) pending_target = node(k, substr(operands, RSTART + 1, RLENGTH - 1))
      }
    }
  }
  next
}

kind == "REL" {
  if (rest ~ /^RELOCATION RECORDS FOR \[/) {
    section = rest
    sub(/^RELOCATION RECORDS FOR \[/, "", section)
    sub(/\]:$/, "", section)
    next
  }
  if (section !~ /^\.text/ && rest ~ /IMAGE_REL_AMD64_/) {
    n = split(rest, f, /[ \t]+/)
    data_ref[node(k, f[n])] = 1
  }
  next
}

END {
  flush_branch()
  nroots = split(roots, root_names, " ")
  for (r = 1; r <= nroots; r++) {
    root_node[r] = ""
    for (n in is_function) if (matches_root(n, root_names[r])) root_node[r] = n
    if (root_node[r] == "") fail("root " root_names[r] " not found in the objects")
    else is_root[root_node[r]] = 1
  }
  nengine = split(engine, engine_names, " ")
  for (n in is_function) for (e = 1; e <= nengine; e++) if (short(n) == engine_names[e]) is_engine[n] = 1

  # Module functions reachable through pointers, and the calls through them.
  targets = ""
  ntargets = 0
  for (n in is_function) {
    if (((n in data_ref) || (n in code_ref)) && !(n in is_root)) {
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
    if (!(m[2] in is_function)) fail(short(m[1]) " calls " m[2] ", which no object defines")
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
