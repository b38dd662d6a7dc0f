"""Answers of Python's difflib.SequenceMatcher for the matcher's differential test.

Reads cases from the file named by the first argument and writes the answers
to the file named by the second. A case is a header line
"case AUTOJUNK LEN_A LEN_B" followed by the lines of a and then of b (lines
hold no newline). For each case five lines are written, in the same form the
test renders its own results in:
  longest A B SIZE                    find_longest_match over everything
  blocks A,B,SIZE ...                 get_matching_blocks
  opcodes TAG:I1,I2,J1,J2 ...         get_opcodes
  grouped3 TAG:I1,I2,J1,J2 ... | ...  get_grouped_opcodes(3), groups split by |
  grouped0 ...                        get_grouped_opcodes(0)
"""

import difflib
import sys


def ops(codes):
    return " ".join("%s:%d,%d,%d,%d" % c for c in codes)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    at = 0
    while at < len(lines) and lines[at]:
        _, autojunk, la, lb = lines[at].split()
        la, lb = int(la), int(lb)
        a = lines[at + 1:at + 1 + la]
        b = lines[at + 1 + la:at + 1 + la + lb]
        at += 1 + la + lb
        m = difflib.SequenceMatcher(None, a, b, autojunk=autojunk == "1")
        out.append("longest %d %d %d" % tuple(m.find_longest_match(0, la, 0, lb)))
        out.append(" ".join(["blocks"] + ["%d,%d,%d" % tuple(x) for x in m.get_matching_blocks()]))
        out.append(("opcodes " + ops(m.get_opcodes())).rstrip())
        for n in (3, 0):
            groups = [ops(g) for g in m.get_grouped_opcodes(n)]
            out.append(("grouped%d " % n + " | ".join(groups)).rstrip())
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
