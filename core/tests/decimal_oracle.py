#!/usr/bin/env python3
"""Reference answers for the decimal differential test.

Reads one operation per line from the file named on the command line and prints one answer per
line. Every value is computed exactly with fractions.Fraction and only then brought into the
decimal type's range by the rules below, written independently of the C++ code:

- arithmetic: the largest scale t <= 28 at which the value rounded half to even has a coefficient
  below 2^96; none: "overflow" (also for a zero divisor);
- parse: the largest scale t <= 28 at which the truncated coefficient is below 2^96, rounded half
  away from zero; a carry to 2^96 gives up one place; refusals as "error: <text>".

Operands are written as <sign><coefficient>/<scale>, e.g. -12345/3 for -12.345.
Operations: add a b | sub a b | mul a b | div a b | rhe a p | rha a p | trunc a p | cmp a b |
parse <text>.
"""
import sys
from decimal import Decimal, localcontext
from fractions import Fraction

LIMIT = 2 ** 96
MAX_SCALE = 28


def operand(tok):
    coef, scale = tok.split("/")
    return Fraction(int(coef), 10 ** int(scale))


def text_of(negative, q, t):
    with localcontext() as ctx:
        ctx.prec = 200
        d = Decimal(f"{q}E-{t}").normalize()
        s = format(d, "f")
    if negative and q != 0:
        s = "-" + s
    return s


def round_half_even(n, d):
    q, r = divmod(n, d)
    if 2 * r > d or (2 * r == d and q % 2 == 1):
        q += 1
    return q


def fit(x):
    neg = x < 0
    x = abs(x)
    for t in range(MAX_SCALE, -1, -1):
        q = round_half_even(x.numerator * 10 ** t, x.denominator)
        if q < LIMIT:
            return text_of(neg, q, t)
    return "overflow"


def half_up_at(x, t):
    """|x| at t places, rounded by the first dropped digit (5..9 goes up)."""
    q = x.numerator * 10 ** t // x.denominator
    first_dropped = (x.numerator * 10 ** (t + 1) // x.denominator) % 10
    return q + (1 if first_dropped >= 5 else 0)


def parse(text):
    i = 0
    neg = False
    if text[:1] in ("+", "-") and text:
        neg = text[0] == "-"
        i = 1
    seen_digit = seen_point = False
    for c in text[i:]:
        if "0" <= c <= "9":
            seen_digit = True
        elif c == ".":
            if seen_point:
                return "error: Invalid decimal: two decimal points"
            seen_point = True
        elif c == "_":
            if not seen_digit:
                return "error: Invalid decimal: must start lead with a number"
        else:
            return "error: Invalid decimal: unknown character"
    if not seen_digit:
        return "error: Invalid decimal: no digits found"
    whole, _, frac = text[i:].replace("_", "").partition(".")
    x = Fraction(int(whole or "0") * 10 ** len(frac) + int(frac or "0"), 10 ** len(frac))
    if x.numerator // x.denominator >= LIMIT:
        return "error: Invalid decimal: overflow from too many digits"
    t = MAX_SCALE
    while x.numerator * 10 ** t // x.denominator >= LIMIT:
        t -= 1
    q = half_up_at(x, t)
    if q == LIMIT:
        if t == 0:
            return "error: Invalid decimal: overflow from mantissa after rounding"
        t -= 1
        q = half_up_at(x, t)
    return text_of(neg, q, t)


def rescale(x, places, mode):
    neg = x < 0
    n, d = abs(x).numerator * 10 ** places, abs(x).denominator
    if mode == "rhe":
        q = round_half_even(n, d)
    elif mode == "rha":
        q = (2 * n + d) // (2 * d)
    else:
        q = n // d
    return text_of(neg, q, places)


def answer(parts):
    op = parts[0]
    if op == "parse":
        return parse(parts[1] if len(parts) > 1 else "")
    a = operand(parts[1])
    if op in ("rhe", "rha", "trunc"):
        return rescale(a, int(parts[2]), op)
    b = operand(parts[2])
    if op == "add":
        return fit(a + b)
    if op == "sub":
        return fit(a - b)
    if op == "mul":
        return fit(a * b)
    if op == "div":
        return "overflow" if b == 0 else fit(a / b)
    if op == "cmp":
        return str((a > b) - (a < b))
    raise ValueError(f"unknown operation {op!r}")


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        out = [answer(line.rstrip("\n").split(" ")) for line in f]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
