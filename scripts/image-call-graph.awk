# The call graph and frame sizes of the linked firmware image, from its
# disassembly and its linker map, for scripts/firmware-stack.awk; and the
# format argument of every call of a print front end (DebugPrint), so that
# scripts/check-firmware can tell whether each is a literal of .rdata.
# Input, one record per line, prepared by scripts/check-firmware:
#   MAP <peim.map line>
#   DIS <llvm-objdump -d --no-show-raw-insn peim.efi line>
#   SEC <name> <rva> <size> <executable 0/1> <writable 0/1>
#                          the image's sections (hex RVA and size); a literal
#                          lies in one that is neither executable nor writable
#   REL <rva> <value>      every DIR64 base relocation and the 64-bit value it fixes (hex)
# Variables: format_callers, space-separated "Function:register" pairs (the
# register that carries the format, Microsoft x64: the second argument, rdx);
# image_base, the ImageBase of peim.efi (hex), when it may differ from the
# map's preferred load address (a rebased image): the disassembly's and the
# relocated values' addresses are taken back to the map's.
# Output:
#   FN <symbol> <frame> <name>   frame: bytes below the return address
#   EDGE <from> <to>             a direct call, or a jump into another function
#   INDIRECT <from>              a call or jump through a pointer
#   TAKEN <symbol>               a function whose address the image holds
#                                (relocated data, or a RIP-relative lea in code)
#   FORMAT <caller> <site> <value>...
#                                every value the format register can hold at
#                                the call: "rdata:<address>" (a literal of a
#                                data section), "null", or what it is instead
#                                ("address:<address>" outside read-only data,
#                                "computed:<instruction>",
#                                "clobbered" by a call, "entry": the caller's
#                                own argument, "unknown": too many paths)
#   FAIL <message>
#
# A frame is what the function's own instructions move RSP by: pushes and
# "sub $N, %rsp", counted along the code (after a ret or a jump out, at the
# body's depth). Any other write to RSP makes the frame no fixed size: FAIL.

function hex(s, i, c, v) {
  s = tolower(s)
  sub(/^0x/, "", s)
  v = 0
  for (i = 1; i <= length(s); i++) {
    c = index("0123456789abcdef", substr(s, i, 1))
    if (c == 0) return -1
    v = v * 16 + c - 1
  }
  return v
}

# Array keys and text for addresses: awk may print a large number in
# exponent form, so both are built digit by digit.
function key(v) { return sprintf("%.0f", v) }
function tohex(v, s, d) {
  s = ""
  do {
    d = v % 16
    s = substr("0123456789abcdef", d + 1, 1) s
    v = (v - d) / 16
  } while (v > 0)
  return s
}

# An address of the image (hex) as the map places it.
function image(s) { return hex(s) - (image_base == "" ? 0 : hex(image_base) - base) }

function short(s) {
  if (s ~ /^\?/) {
    s = substr(s, 2)
    sub(/@.*/, "", s)
  }
  return s
}

# The function whose range holds address a, or "".
function function_at(a, lo, hi, mid) {
  lo = 1
  hi = nfn
  while (lo <= hi) {
    mid = int((lo + hi) / 2)
    if (a < fstart[mid]) hi = mid - 1
    else if (a >= fend[mid]) lo = mid + 1
    else return mid
  }
  return 0
}

function in_data(a, s) {
  a -= base
  for (s in data_start) if (a >= data_start[s] && a < data_end[s]) return 1
  return 0
}

# The value instruction j leaves in the format register, or "" when it
# leaves the register alone.
function classify(j, reg, r32, m, op, dst, t) {
  m = imn[j]
  op = iop[j]
  if (m ~ /^(mul|div|idiv|cqto|cltd|rdmsr|rdtsc|cpuid)/) return reg == "rdx" ? "computed:" m : ""
  dst = op
  sub(/[ \t]*#.*/, "", dst)
  sub(/.*, */, "", dst)
  if (dst != "%" reg && dst != "%" r32) return ""
  if (m ~ /^lea/ && op ~ /\(%rip\)/ && op ~ /# 0x/) {
    t = op
    sub(/.*# /, "", t)
    return (in_data(image(t)) ? "rdata:" : "address:") tohex(image(t))
  }
  if (m ~ /^xor/ && op == "%" r32 ", %" r32) return "null"
  t = m " " op
  gsub(/[ \t]+/, "_", t)
  return "computed:" t
}

# Every value the format register may hold on entry to instruction k:
# back along the code, and from every jump that lands on a branch target.
function resolve(k, f, reg, r32, depth, out, s, j, c, at) {
  if (depth > 8) return " unknown"
  out = ""
  while (1) {
    at = key(iaddr[k])
    for (s = 1; s <= njumps[at]; s++) {
      if (function_at(iaddr[jumpsite[at, s]]) == f) out = out resolve(jumpsite[at, s], f, reg, r32, depth + 1)
    }
    j = k - 1
    if (j < 1 || function_at(iaddr[j]) != f || imn[j] ~ /^(jmp|ret)/) return (out == "" && njumps[at] == 0) ? " entry" : out
    c = classify(j, reg, r32)
    if (c != "") return out " " c
    if (imn[j] ~ /^call/) return out " clobbered"
    k = j
  }
}

function format_site(i, f, reg, r32) {
  r32 = reg
  sub(/^r/, "e", r32)
  print "FORMAT " short(fsym[f]) " " tohex(iaddr[i]) resolve(i, f, reg, r32, 0)
}

{
  kind = $1
  rest = $0
  sub(/^[A-Z]+ /, "", rest)
}

kind == "MAP" {
  if (rest ~ /Preferred load address is/) { base = hex($NF); next }
  if (rest ~ /Static symbols/) { statics = 1; next }
  if ($2 !~ /^[0-9a-fA-F]+:[0-9a-fA-F]+$/) next
  split($2, so, ":")
  sec = so[1] + 0
  off = hex(so[2])
  # Section table: "0001:00000000 000015faH .text CODE".
  if (NF == 5 && $3 ~ /H$/) {
    len = $3
    sub(/H$/, "", len)
    sec_len[sec] = hex(len)
    sec_class[sec] = $5
    sec_name[sec] = $4
    next
  }
  if (NF < 4 || !(sec in sec_class)) next
  va = hex($4)
  if (!(sec in sec_va)) sec_va[sec] = va - off
  if (sec_class[sec] != "CODE") next
  if (key(va) in sym_at) next
  sym_at[key(va)] = $3
  starts[++nstarts] = va
  next
}

kind == "DIS" {
  # "140000235:     \tcallq\t0x140001800 <.text+0x15e0>"
  if (rest !~ /^ *[0-9a-f]+:[ \t]/) next
  n = split(rest, parts, "\t")
  a = parts[1]
  sub(/:.*/, "", a)
  gsub(/ /, "", a)
  ninsn++
  iaddr[ninsn] = image(a)
  imn[ninsn] = parts[2]
  iop[ninsn] = n >= 3 ? parts[3] : ""
  next
}

kind == "SEC" {
  if ($5 == 0 && $6 == 0) {
    data_start[$2] = hex($3)
    data_end[$2] = hex($3) + hex($4)
  }
  next
}

kind == "REL" {
  rel_value[$2] = image($3)
  next
}

END {
  # Functions sorted by address; each ends at the next or at its section's end.
  for (i = 2; i <= nstarts; i++) {
    v = starts[i]
    for (j = i - 1; j >= 1 && starts[j] > v; j--) starts[j + 1] = starts[j]
    starts[j + 1] = v
  }
  nfn = nstarts
  for (i = 1; i <= nfn; i++) {
    fstart[i] = starts[i]
    fsym[i] = sym_at[key(starts[i])]
    fend[i] = 0
    for (s in sec_va) if (sec_class[s] == "CODE" && fstart[i] >= sec_va[s] && fstart[i] < sec_va[s] + sec_len[s]) fend[i] = sec_va[s] + sec_len[s]
    if (i > 1 && fend[i - 1] > fstart[i]) fend[i - 1] = fstart[i]
  }
  if (nfn == 0) print "FAIL no function in a CODE section of the map"

  nformat_callers = split(format_callers, fc, " ")
  for (k = 1; k <= nformat_callers; k++) {
    split(fc[k], pair, ":")
    format_reg[pair[1]] = pair[2]
  }

  # Branch targets inside each function: where a backward look for the format
  # register must stop (another path may arrive there).
  for (i = 1; i <= ninsn; i++) {
    if (imn[i] ~ /^(j|call)/ && iop[i] ~ /^0x[0-9a-f]+/) {
      t = iop[i]
      sub(/ .*/, "", t)
      target[i] = image(t)
      if (imn[i] ~ /^j/) {
        t = key(target[i])
        jumpsite[t, ++njumps[t]] = i
      }
    }
  }

  cur = 0
  for (i = 1; i <= ninsn; i++) {
    f = function_at(iaddr[i])
    if (f == 0) continue
    if (f != cur) {
      cur = f
      depth = 0
      body = 0
      frame[f] = 0
    }
    m = imn[i]
    op = iop[i]
    sub(/[ \t]*#.*/, "", op)
    if (m ~ /^push/) depth += 8
    else if (m ~ /^pop/) depth -= 8
    else if (m ~ /^sub/ && op ~ /^\$[0-9]+, %rsp$/) { v = op; sub(/^\$/, "", v); sub(/,.*/, "", v); depth += v + 0 }
    else if (m ~ /^add/ && op ~ /^\$[0-9]+, %rsp$/) { v = op; sub(/^\$/, "", v); sub(/,.*/, "", v); depth -= v + 0 }
    else if (op ~ /%rsp$/ && m !~ /^(cmp|test)/) print "FAIL frame of " short(fsym[f]) " is not a fixed size: " m " " op
    if (depth > frame[f]) frame[f] = depth
    if (depth > body) body = depth

    if (m ~ /^(call|j)/) {
      if (op ~ /^\*/) {
        print "INDIRECT " fsym[f]
      } else if (i in target) {
        g = function_at(target[i])
        if (g == 0) print "FAIL " short(fsym[f]) " branches to 0x" op ", outside every function of the map"
        else if (g != f || m ~ /^call/) print "EDGE " fsym[f] " " fsym[g]
        if (m ~ /^call/ && g != 0 && (short(fsym[g]) in format_reg)) format_site(i, f, format_reg[short(fsym[g])])
      }
    }
    if (m ~ /^ret/ || m ~ /^jmp/) depth = body
    # A RIP-relative address of a function taken in code.
    if (m ~ /^lea/ && iop[i] ~ /\(%rip\)/ && iop[i] ~ /# 0x/) {
      t = iop[i]
      sub(/.*# /, "", t)
      g = function_at(image(t))
      if (g != 0) print "TAKEN " fsym[g]
    }
  }
  for (r in rel_value) {
    g = function_at(rel_value[r])
    if (g != 0) print "TAKEN " fsym[g]
  }
  for (f = 1; f <= nfn; f++) print "FN " fsym[f] " " frame[f] " " short(fsym[f])
}
