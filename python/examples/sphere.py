"""sie-scatter's default sphere from Python: a perfectly conducting sphere
(a = 1 m, ka = 2, icosphere level 3), plane wave along +z with E along x,
solved with sie-scatter's default CFIE (alpha = 0.5, the MFIE tested with
the Buffa-Christiansen functions) or with the EFIE, and the bistatic RCS in
the E-plane (phi = 0) and the H-plane (phi = 90 deg).

    sie-scatter -o out
    python sphere.py [--compare out/rcs.csv] [--formulation cfie|efie] [--plot sphere_rcs.png]

(python: the interpreter the package is built for, CMake's
Python3_EXECUTABLE). With --compare the example solves what that run
solved, read from the summary.json beside the file (sphere, radius, level,
ka, formulation, alpha, quadrature and near distance), and checks its RCS
against the run's rcs.csv (columns read by name): E-plane rcs_theta_m2,
H-plane rcs_phi_m2, to 1e-10. A run that is not sie-scatter's PEC
icosphere under one plane wave, or whose formulation differs from
--formulation, is refused. Fields are phasors of the time factor e^{j omega t}.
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
parser.add_argument("--formulation", choices=("cfie", "efie"),
                    help="the equations (default: those of the --compare run, else cfie)")
parser.add_argument("--plot", default="sphere_rcs.png", help="file of the RCS plot")
args = parser.parse_args()


def refuse(message):
    print(f"sphere.py: error: {message}", file=sys.stderr)
    sys.exit(2)


# sie-scatter's default case, or the case of the run to compare with.
case = dict(radius_m=1.0, ka=2.0, level=3, formulation="CFIE", cfie_alpha=0.5, near_distance_m=None,
            quadrature=dict(far_test=3, near_test=7, segment=6, far_source=3, near_source=7, farfield=13),
            k_dir=[0, 0, 1], e_pol=[1, 0, 0])
if args.compare:
    if not os.path.isfile(args.compare):
        parser.error(f"--compare: no file {args.compare}")
    summary = os.path.join(os.path.dirname(args.compare), "summary.json")
    if not os.path.isfile(summary):
        refuse(f"--compare: no summary.json beside {args.compare}; expected the output folder of a sie-scatter run")
    with open(summary) as f:
        run = json.load(f)["case"]
    if (run.get("shape") != "sphere" or run.get("body") != "pec" or run.get("mesh", {}).get("kind") != "icosphere"
            or len(run.get("incidences", [])) != 1 or run.get("monostatic") is not None):
        refuse(f"--compare: {summary} is not a bistatic run of sie-scatter's PEC icosphere with one incident wave")
    case.update(radius_m=run["radius_m"], ka=run["ka"], level=run["mesh"]["level"], formulation=run["formulation"],
                cfie_alpha=run.get("cfie_alpha", 0.5), near_distance_m=run["near_distance_m"],
                quadrature=run["quadrature"], k_dir=run["incidence"]["k_dir"], e_pol=run["incidence"]["e_pol"])
    if case["formulation"] not in ("EFIE", "CFIE"):
        refuse(f"--compare: {args.compare} was solved with the {case['formulation']}; this example solves the "
               "CFIE or the EFIE")
    if args.formulation and args.formulation.upper() != case["formulation"]:
        refuse(f"--compare: {args.compare} was solved with the {case['formulation']}, not the "
               f"{args.formulation.upper()} of --formulation; compare like with like")
elif args.formulation:
    case["formulation"] = args.formulation.upper()

a, ka, eta = case["radius_m"], case["ka"], sk.FREE_SPACE_IMPEDANCE
k = ka / a
q = case["quadrature"]
mesh = sk.Mesh(*sk.icosphere(a, case["level"]))
rules = sk.Rules(far=q["far_test"], near=q["near_test"], segment=q["segment"], far_source=q["far_source"],
                 near_source=q["near_source"])
near = case["near_distance_m"] or 2.0 * mesh.mean_edge_length
direction, polarization = case["k_dir"], case["e_pol"]

# EFIE: sum_n L_mn j_n = -V^E_m / eta. CFIE: alpha EFIE + (1 - alpha) MFIE,
# the MFIE block R and right-hand side V^M tested with the dual functions.
start = time.perf_counter()
Z = sk.assemble(mesh, "L", k, rules, near_distance=near)
if case["formulation"] == "EFIE":
    # sie-scatter fills the EFIE exactly symmetric, each near pair of
    # triangles averaged over both orders; with the same far rule on both
    # sides that is the mean of Z and its transpose.
    Z = 0.5 * (Z + Z.T)
v = -sk.plane_wave(mesh, k, direction, polarization, "E", rules) / eta
if case["formulation"] == "CFIE":
    alpha = case["cfie_alpha"]
    dual = sk.DualFunctions(mesh, rules)
    Z = alpha * Z - (1 - alpha) * dual.mfie(k, near_distance=near)
    v = alpha * v - (1 - alpha) * dual.mfie_excitation(k, direction, polarization)
fill_seconds = time.perf_counter() - start
j = la.lu_solve(la.lu_factor(Z), v)

# The current at the far-field points of each triangle, times weight and area.
w, bary = sk.triangle_rule(q["farfield"])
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
print(f"PEC sphere, ka = {ka:g}, {case['formulation']}: {mesh.unknowns} unknowns, fill {fill_seconds:.2f} s")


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
