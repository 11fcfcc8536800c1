#!/usr/bin/env python3
"""Generates core/UnicodeTableData.cpp from the Unicode Character Database.

Reads UnicodeData.txt and CaseFolding.txt (Debian package unicode-data,
/usr/share/unicode) and writes the packed tables that core/UString.cpp (case
folding pages) and core/UnicodeTable.cpp (the BMP character table) build at
start-up. Standard library only; the output is deterministic, so a test can
regenerate it and compare.

Usage: gen_unicode_table.py [--ucd DIR] [--output FILE]
"""
import argparse
import os
import sys

# Category groups of the character table, from the general category.
GROUPS = {
    "Lu": 1, "Ll": 1, "Lt": 1, "Lm": 1, "Lo": 1,
    "Mn": 2, "Mc": 2, "Me": 2,
    "Nd": 3, "Nl": 3, "No": 3,
    "Zs": 4,
    "Cc": 5, "Cf": 5, "Cs": 5,
    "Pc": 6, "Pd": 6, "Ps": 6, "Pe": 6, "Pi": 6, "Pf": 6, "Po": 6,
    "Sm": 7, "Sc": 7, "Sk": 7, "So": 7,
    "Co": 0, "Cn": 0,
    "Zl": 4, "Zp": 4,  # line and paragraph separator break words like spaces
}
# Code points whose group differs from what their category gives.
GROUP_OVERRIDES = {0x200B: 4}  # zero width space: a space separator for word breaking
# Georgian capitals kept without a lower-case form (and their small letters
# without an upper-case form), as in the early data the program was built on.
GEORGIAN_CAPITALS = range(0x10A0, 0x10C6)


def read_unicode_data(path):
    """Yields (code point, fields) for every assigned code point, ranges expanded."""
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            fields = line.split(";")
            cp = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    yield c, fields
                first = None
                continue
            yield cp, fields


def read_case_folding(path):
    simple = {"C": [], "S": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in simple:
                cp, folded = int(code, 16), int(mapping, 16)
                # A folding page adds its plane base to 16-bit map values.
                assert cp >> 16 == folded >> 16, code
                simple[status].append((cp, folded))
    return simple


def fold_runs(pairs):
    """Packs sorted (code point, folded) pairs as records of step, delta, count.

    A running code point starts at 0; each record repeats |count| times: add the
    step, then map the code point to itself plus delta (minus delta when count
    is negative).
    """
    runs = []
    prev = 0
    i = 0
    pairs = sorted(pairs)
    while i < len(pairs):
        cp, folded = pairs[i]
        step = cp - prev
        diff = folded - cp
        sign = 1 if diff >= 0 else -1
        delta = abs(diff)
        assert 0 < step <= 0xFFFF and delta <= 0xFFFF, hex(cp)
        n = 1
        # Later entries join the run when they keep the same step and delta.
        run_step = None
        while i + n < len(pairs) and n < 127:
            ncp, nfolded = pairs[i + n]
            s = ncp - pairs[i + n - 1][0]
            if nfolded - ncp != diff:
                break
            if n == 1:
                run_step = s
            if s != run_step:
                break
            n += 1
        if n > 1 and step == run_step:
            runs.append((step, delta, sign * n))
        else:
            # The first record carries the step from the previous run; the rest repeat run_step.
            runs.append((step, delta, sign))
            if n > 1:
                runs.append((run_step, delta, sign * (n - 1)))
        prev = pairs[i + n - 1][0]
        i += n
    return runs


def check_fold_runs(runs, pairs):
    cp = 0
    out = []
    for step, delta, count in runs:
        for _ in range(abs(count)):
            cp += step
            out.append((cp, cp + delta if count > 0 else cp - delta))
    assert out == sorted(pairs), "fold run packing does not round-trip"


def build_table(ucd):
    cats = [0] * 0x10000
    upper = list(range(0x10000))
    lower = list(range(0x10000))
    ccc = [0] * 0x10000
    decomp = []  # (precomposed, base, mark), canonical, one level, BMP
    for cp, f in read_unicode_data(os.path.join(ucd, "UnicodeData.txt")):
        if cp > 0xFFFF:
            continue
        cats[cp] = GROUPS[f[2]]
        ccc[cp] = int(f[3])
        d = f[5]
        if d and not d.startswith("<"):
            parts = [int(x, 16) for x in d.split()]
            if len(parts) == 2 and max(parts) <= 0xFFFF:
                decomp.append((cp, parts[0], parts[1]))
        if f[12]:
            u = int(f[12], 16)
            if u <= 0xFFFF:
                upper[cp] = u
        if f[13]:
            lo = int(f[13], 16)
            if lo <= 0xFFFF:
                lower[cp] = lo
    for cp, g in GROUP_OVERRIDES.items():
        cats[cp] = g
    for cp in GEORGIAN_CAPITALS:
        if lower[cp] != cp:
            if upper[lower[cp]] == cp:
                upper[lower[cp]] = lower[cp]
            lower[cp] = cp
    # Combining marks that take part in a precomposed character map to themselves.
    for _, _, mark in decomp:
        if cats[mark] == 2:
            upper[mark] = lower[mark] = mark
    for cp in range(0x10000):
        if cats[cp] == 0:
            upper[cp] = lower[cp] = cp
    return cats, upper, lower, ccc, decomp


def category_runs(cats):
    runs = []
    cp = 0
    while cp < 0x10000:
        c = cats[cp]
        start = cp
        while cp < 0x10000 and cats[cp] == c:
            cp += 1
        if c != 0:
            runs.append((start, cp - start, c))
    return runs


def case_runs(upper, lower):
    """Records of (first, count, step, upper delta, lower delta): every code point
    first + k*step (k < count) maps to itself plus the deltas (16-bit wrap-around)."""
    items = [(cp, (upper[cp] - cp) & 0xFFFF, (lower[cp] - cp) & 0xFFFF)
             for cp in range(0x10000) if upper[cp] != cp or lower[cp] != cp]
    runs = []
    i = 0
    while i < len(items):
        cp, du, dl = items[i]
        n = 1
        step = 1
        if i + 1 < len(items) and items[i + 1][1:] == (du, dl) and items[i + 1][0] - cp in (1, 2):
            step = items[i + 1][0] - cp
            while (i + n < len(items) and n < 0xFFFF and items[i + n][1:] == (du, dl)
                   and items[i + n][0] == cp + n * step):
                n += 1
        runs.append((cp, n, step, du, dl))
        i += n
    return runs


def ccc_runs(ccc):
    runs = []
    cp = 0
    while cp < 0x10000:
        c = ccc[cp]
        start = cp
        while cp < 0x10000 and ccc[cp] == c:
            cp += 1
        if c != 0:
            runs.append((start, cp - start, c))
    return runs


def emit_array(out, decl, rows, per_line):
    out.append(decl + " = {")
    for i in range(0, len(rows), per_line):
        out.append("    " + " ".join(rows[i:i + per_line]))
    out.append("};")
    out.append("const int32_t %sCount = %d;" % (decl.split()[-1].rstrip("[]"), len(rows)))
    out.append("")


def generate(ucd):
    folding = read_case_folding(os.path.join(ucd, "CaseFolding.txt"))
    fold_c = fold_runs(folding["C"])
    fold_s = fold_runs(folding["S"])
    check_fold_runs(fold_c, folding["C"])
    check_fold_runs(fold_s, folding["S"])
    cats, upper, lower, ccc, decomp = build_table(ucd)
    version = "unknown"
    with open(os.path.join(ucd, "CaseFolding.txt"), encoding="utf-8") as f:
        first = f.readline().strip()
        if first.startswith("# CaseFolding-"):
            version = first[len("# CaseFolding-"):].rsplit(".txt", 1)[0]

    out = [
        "// Generated by scripts/gen_unicode_table.py from the Unicode Character Database",
        "// (UnicodeData.txt, CaseFolding.txt) version %s. Do not edit." % version,
        "#include \"core/UnicodeTable.h\"",
        "",
        "namespace qv::unicode_data {",
        "",
        "const char* const UcdVersion = \"%s\";" % version,
        "",
    ]
    emit_array(out, "const TFoldRun FoldRunsC[]",
               ["{0x%04X, 0x%04X, %d}," % r for r in fold_c], 4)
    emit_array(out, "const TFoldRun FoldRunsS[]",
               ["{0x%04X, 0x%04X, %d}," % r for r in fold_s], 4)
    emit_array(out, "const TCategoryRun CategoryRuns[]",
               ["{0x%04X, %d, %d}," % r for r in category_runs(cats)], 5)
    emit_array(out, "const TCaseRun CaseRuns[]",
               ["{0x%04X, %d, %d, 0x%04X, 0x%04X}," % r for r in case_runs(upper, lower)], 3)
    emit_array(out, "const TCategoryRun CombiningClassRuns[]",
               ["{0x%04X, %d, %d}," % r for r in ccc_runs(ccc)], 5)
    emit_array(out, "const TDecomposition Decompositions[]",
               ["{0x%04X, 0x%04X, 0x%04X}," % r for r in sorted(decomp)], 4)
    out.append("}  // namespace qv::unicode_data")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ucd", default="/usr/share/unicode")
    p.add_argument("--output", default=os.path.join(here, "..", "core", "UnicodeTableData.cpp"))
    a = p.parse_args()
    text = generate(a.ucd)
    with open(a.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
