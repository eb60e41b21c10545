"""The lookup builder of the table generator on random prefix codes of every shape it is asked
for, and its refusals; run by CTest with the generator's folder on the path."""

import random
import unittest

import tablegen


def random_code(rng, count, longest):
    """A prefix code of count symbols, no code longer than longest, grown by splitting leaves."""
    leaves = [""]
    while len(leaves) < count:
        splittable = [bits for bits in leaves if len(bits) < longest]
        bits = rng.choice(splittable)
        leaves.remove(bits)
        leaves += [bits + "0", bits + "1"]
    return [(bits, index) for index, bits in enumerate(leaves)]


class LookupBuilder(unittest.TestCase):
    def test_random_codes_decode_in_every_shape(self):
        rng = random.Random(30)
        # Shapes of the layer III and AAC tables, and deeper and flatter ones.
        for first_width, depth, longest, most in [(7, 3, 19, 300), (5, 2, 12, 60), (6, 3, 16, 100),
                                                  (4, 4, 19, 60), (9, 1, 9, 300)]:
            for _ in range(20):
                codes = random_code(rng, rng.randint(2, most), longest)
                table = tablegen.build_lookup(codes, first_width, depth, lambda s: s)
                for bits, symbol in codes:
                    tail = "".join(rng.choice("01") for _ in range(20))
                    got = tablegen.decode_lookup(table, bits + tail, first_width)
                    self.assertEqual(got, (symbol, len(bits)), (first_width, depth, bits))

    def test_indices_no_code_reaches_hold_the_empty_entry(self):
        codes = [("0", 1), ("10", 2)]
        table = tablegen.build_lookup(codes, 3, 1, lambda s: s, empty=0xFFFF)
        self.assertEqual(table, [0x1001] * 4 + [0x2002] * 2 + [0xFFFF] * 2)

    def test_refusals(self):
        long_code = [("0", 0), ("1" * 13, 1), ("1" * 12 + "0", 2)]
        cases = [
            ("too few levels", lambda: tablegen.build_lookup(long_code, 5, 1, lambda s: s)),
            ("leaf too wide", lambda: tablegen.build_lookup([("0", 0x1000), ("1", 0)], 1, 1,
                                                            lambda s: s)),
            ("not prefix-free", lambda: tablegen.check_prefix_free([("01", 0), ("011", 1)], "t")),
        ]
        for name, build in cases:
            with self.subTest(name):
                self.assertRaises(tablegen.TableError, build)

    def test_rounding_is_half_away_from_zero(self):
        for value, rounded in [(2.5, 3), (-2.5, -3), (-0.25, 0), (-0.5, -1), (18759.5, 18760),
                               (1.49, 1)]:
            self.assertEqual(tablegen.round_half_away(value), rounded, value)


if __name__ == "__main__":
    unittest.main()
