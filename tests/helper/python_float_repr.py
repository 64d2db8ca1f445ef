#!/usr/bin/env python3
"""Records CPython's repr of a seeded sample of doubles for the value-text tests.

python3 tests/helper/python_float_repr.py > tests/helper/data/python_float_repr.txt

One line per number: its 64 bits as 16 hex digits, a tab, and repr() of it. The sample is
random bit patterns covering every magnitude (NaN and the infinities left out), then the powers
of ten from 1e-8 to 1e20 and 1.25 times each. The test reads the file on every platform, so
programs that cannot start Python (Windows ones run under Wine) still compare with CPython.
"""
import math
import random
import struct


def bits_of(number):
    return struct.unpack("<Q", struct.pack("<d", number))[0]


def sample():
    rng = random.Random(20261215)
    for _ in range(3000):
        number = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(number):
            yield number
    for exponent in range(-8, 21):
        yield 10.0 ** exponent
        yield 1.25 * 10.0 ** exponent


def main():
    for number in sample():
        print(f"{bits_of(number):016x}\t{number!r}")


if __name__ == "__main__":
    main()
