"""sie-scatter's default sphere from Python with the EFIE (sie-scatter
--formulation efie): a perfectly conducting sphere (a = 1 m, ka = 2,
icosphere level 3), plane wave along +z with E along x, the bistatic RCS
in the E-plane (phi = 0) and the H-plane (phi = 90 deg).

    sie-scatter --formulation efie -o out-efie
    /usr/bin/python3 sphere.py [--compare out-efie/rcs.csv] [--plot sphere_rcs.png]

(the interpreter the package is built for: CMake's Python3_EXECUTABLE).
With --compare, the RCS is checked against sie-scatter's rcs.csv (columns
read by name): E-plane rcs_theta_m2, H-plane rcs_phi_m2, to 1e-10. The run
must be the EFIE's: a summary.json beside the file naming another
formulation (sie-scatter's default for the sphere is the CFIE) is refused.
Fields are phasors of the time factor e^{j omega t}.
"""
import argparse
import csv
import json
import os
import sys
import time

import matplotlib
import numpy as np
import scipy.linalg as la

import siekernels as sk

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (after the back end is chosen)

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--compare", help="sie-scatter's rcs.csv to check against")
parser.add_argument("--plot", default="sphere_rcs.png", help="file of the RCS plot")
args = parser.parse_args()
if args.compare and not os.path.isfile(args.compare):
    parser.error(f"--compare: no file {args.compare}")
if args.compare:
    # Like with like: the example solves the EFIE.
    summary = os.path.join(os.path.dirname(args.compare), "summary.json")
    if os.path.isfile(summary):
        with open(summary) as f:
            formulation = json.load(f).get("case", {}).get("formulation")
        if formulation not in (None, "EFIE"):
            print(f"sphere.py: error: --compare: {args.compare} was solved with the {formulation} ({summary}); "
                  "expected a run of sie-scatter --formulation efie, the equations of this example", file=sys.stderr)
            sys.exit(2)

a, ka, eta = 1.0, 2.0, sk.FREE_SPACE_IMPEDANCE
k = ka / a

# EFIE: sum_n L_mn j_n = -V_m / eta, with sie-scatter's rules and near distance.
mesh = sk.Mesh(*sk.icosphere(a, 3))
rules = sk.Rules(far=3, near=7, segment=6)
start = time.perf_counter()
Z = sk.assemble(mesh, "L", k, rules, near_distance=2.0 * mesh.mean_edge_length)
# sie-scatter fills the EFIE exactly symmetric, each near pair of triangles
# averaged over both orders; with the same far rule on both sides that is
# the mean of Z and its transpose.
Z = 0.5 * (Z + Z.T)
fill_seconds = time.perf_counter() - start
v = sk.plane_wave(mesh, k, [0, 0, 1], [1, 0, 0], "E", rules)
j = la.lu_solve(la.lu_factor(Z), -v / eta)

# The current at 13 points per triangle, times weight and area.
w, bary = sk.triangle_rule(13)
points = np.einsum("qv,tvc->tqc", bary, mesh.nodes[mesh.triangles])
weighted = np.zeros(points.shape, complex)
for n, t in enumerate(mesh.rwg_triangles):
    f = sk.rwg_value(mesh, n, points[t].reshape(-1, 3)).reshape(2, -1, 3)
    weighted[t] += j[n] * f * (w[:, None] * mesh.areas[t][:, None, None])
points, weighted = points.reshape(-1, 3), weighted.reshape(-1, 3)


def rcs(theta_deg, phi_deg):
    """sigma_theta, sigma_phi (m^2): k^2 eta^2 / (4 pi) |u . N|^2, N the
    radiation vector of the current, u the unit vector theta^ or phi^."""
    t, p = np.broadcast_arrays(np.radians(theta_deg), np.radians(phi_deg))
    d = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], axis=-1)
    u_theta = np.stack([np.cos(t) * np.cos(p), np.cos(t) * np.sin(p), -np.sin(t)], axis=-1)
    u_phi = np.stack([-np.sin(p), np.cos(p), np.zeros_like(t)], axis=-1)
    N = np.exp(1j * k * d @ points.T) @ weighted
    scale = k**2 * eta**2 / (4 * np.pi)
    return scale * np.abs(np.sum(u_theta * N, -1))**2, scale * np.abs(np.sum(u_phi * N, -1))**2


theta = np.arange(181.0)
e_plane = rcs(theta, 0.0)[0]
h_plane = rcs(theta, 90.0)[1]
print(f"PEC sphere, ka = {ka}: {mesh.unknowns} unknowns, fill {fill_seconds:.2f} s")


def compare(path):
    """Largest relative difference from sie-scatter's rcs.csv: rows at
    phi = 0 (E-plane, rcs_theta_m2) and phi = 90 (H-plane, rcs_phi_m2)."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    worst = 0.0
    if rows and "phi_deg" not in rows[0]:  # the earlier layout: one row per theta, |E|^2 of both planes
        t = np.array([float(r["theta_deg"]) for r in rows])
        for plane_phi, column in ((0.0, "e_plane_solver_m2"), (90.0, "h_plane_solver_m2")):
            theirs = np.array([float(r[column]) for r in rows])
            worst = max(worst, np.max(np.abs(sum(rcs(t, plane_phi)) - theirs) / theirs))
        return worst
    for plane_phi, column, component in ((0.0, "rcs_theta_m2", 0), (90.0, "rcs_phi_m2", 1)):
        picked = [r for r in rows if float(r["phi_deg"]) == plane_phi]
        if not picked:
            raise SystemExit(f"{path}: no rows at phi = {plane_phi:g} deg")
        t = np.array([float(r["theta_deg"]) for r in picked])
        theirs = np.array([float(r[column]) for r in picked])
        worst = max(worst, np.max(np.abs(rcs(t, plane_phi)[component] - theirs) / theirs))
    return worst


plt.plot(theta, 10 * np.log10(e_plane), label="E-plane")
plt.plot(theta, 10 * np.log10(h_plane), label="H-plane")
plt.xlabel("scattering angle θ (deg): 0 forward, 180 backward")
plt.ylabel("RCS (dBsm)")
plt.title(f"PEC sphere, a = {a:g} m, ka = {ka:g}: bistatic RCS")
plt.legend()
plt.savefig(args.plot, dpi=120)
print(f"wrote {args.plot}")

if args.compare:
    difference = compare(args.compare)
    print(f"largest relative difference from {args.compare}: {difference:.2e}")
    sys.exit(0 if difference <= 1e-10 else 1)
