#!/usr/bin/env python3
# Designs the reverbs' spreader (effects/fx_reverb.cpp): two paths of four
# all-pass sections (c - z^-2) / (1 - c z^-2) each, the first path after a
# one-frame delay, whose phases are to differ by 90 degrees over 20 Hz ..
# 20 kHz at 48000 Hz. A Nelder-Mead search over the eight coefficients
# minimises the largest departure from 90 degrees on 400 frequencies spaced
# evenly in log frequency, from a start of poles spread over the band.
# Deterministic; prints the two tables and the error. Takes about a minute.
#
#   scripts/quadrature_allpass.py
import cmath
import math

RATE = 48000.0
LOW, HIGH = 20.0, 20000.0
SECTIONS = 4

w_low, w_high = 2 * math.pi * LOW / RATE, 2 * math.pi * HIGH / RATE
omegas = [math.exp(math.log(w_low) + (math.log(w_high) - math.log(w_low)) * k / 399) for k in range(400)]


def response(coeffs, w, delay):
    u = cmath.exp(-2j * w)
    h = cmath.exp(-1j * w * delay)
    for c in coeffs:
        h *= (c - u) / (1 - c * u)
    return h


def error(x):
    if any(not 0.0 < c < 1.0 for c in x):
        return 1e9
    first, second = x[:SECTIONS], x[SECTIONS:]
    return max(abs(abs(cmath.phase(response(first, w, 1) / response(second, w, 0))) - math.pi / 2) for w in omegas)


def nelder_mead(f, x0, step, iterations):
    n = len(x0)
    points = [list(x0)] + [[x0[j] + (step if j == i else 0.0) for j in range(n)] for i in range(n)]
    values = [f(p) for p in points]
    for _ in range(iterations):
        order = sorted(range(n + 1), key=lambda i: values[i])
        points, values = [points[i] for i in order], [values[i] for i in order]
        centre = [sum(p[j] for p in points[:-1]) / n for j in range(n)]
        towards = lambda t: [centre[j] + t * (centre[j] - points[-1][j]) for j in range(n)]
        reflected = towards(1.0)
        fr = f(reflected)
        if fr < values[0]:
            expanded = towards(2.0)
            fe = f(expanded)
            points[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            points[-1], values[-1] = reflected, fr
        else:
            contracted = towards(-0.5)
            fc = f(contracted)
            if fc < values[-1]:
                points[-1], values[-1] = contracted, fc
            else:
                points = [points[0]] + [[points[0][j] + 0.5 * (p[j] - points[0][j]) for j in range(n)] for p in points[1:]]
                values = [values[0]] + [f(p) for p in points[1:]]
    return points[0], values[0]


# Start: eight sections with 1 - c spread geometrically from 0.75 down to
# the band's low edge (a section's phase turns near 2 w = 1 - c), taken in
# turn by the two paths, the undelayed path the first.
top, bottom = 0.75, 2.0 * w_low
cs = sorted(1.0 - top * (bottom / top) ** (k / (2 * SECTIONS - 1)) for k in range(2 * SECTIONS))
start = cs[1::2] + cs[0::2]
best, worst = start, error(start)
for step in (0.02, 0.01, 0.004, 0.002, 0.001, 0.0005):
    best, worst = nelder_mead(error, best, step, 3000)
print("first path: ", ", ".join("%.10f" % c for c in best[:SECTIONS]))
print("second path:", ", ".join("%.10f" % c for c in best[SECTIONS:]))
print("largest error: %.2f degrees" % math.degrees(worst))
