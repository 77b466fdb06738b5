"""DualFunctions: sie-scatter's default CFIE rebuilt from Python (the EFIE
block, the dual-tested MFIE block and their right-hand sides) gives the
tool's own RCS; open surfaces are refused."""
import csv
import json
import os
import subprocess

import numpy as np
import pytest

import siekernels as sk


def test_an_open_surface_has_no_dual_functions():
    with pytest.raises(ValueError):
        sk.DualFunctions(sk.Mesh(*sk.plate_grid(1.0, 1.0, 2, 2)))


def test_the_cfie_rebuilt_from_python_gives_sie_scatters_rcs(tmp_path):
    tool = os.environ.get("SIE_SCATTER")
    if not tool:
        pytest.skip("SIE_SCATTER (the sie-scatter executable) is not set")
    out = tmp_path / "out"
    subprocess.run([tool, "--level", "1", "--no-cross-check", "--threads", "2", "-o", str(out)], check=True,
                   capture_output=True)
    summary = json.loads((out / "summary.json").read_text())
    case = summary["case"]
    assert case["formulation"] == "CFIE"
    q = case["quadrature"]
    rules = sk.Rules(far=q["far_test"], near=q["near_test"], segment=q["segment"], far_source=q["far_source"],
                     near_source=q["near_source"])
    mesh = sk.Mesh(*sk.icosphere(case["radius_m"], 1))
    k, alpha, near = case["k_per_m"], case["cfie_alpha"], case["near_distance_m"]
    wave = case["incidence"]
    eta = sk.FREE_SPACE_IMPEDANCE

    dual = sk.DualFunctions(mesh, rules)
    z = alpha * sk.assemble(mesh, "L", k, rules, near_distance=near, threads=2) \
        - (1 - alpha) * dual.mfie(k, near_distance=near, threads=2)
    v = -alpha * sk.plane_wave(mesh, k, wave["k_dir"], wave["e_pol"], "E", rules, threads=2) / eta \
        - (1 - alpha) * dual.mfie_excitation(k, wave["k_dir"], wave["e_pol"])
    j = np.linalg.solve(z, v)

    with open(out / "rcs.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    theta = np.array([float(r["theta_deg"]) for r in rows])
    phi = np.array([float(r["phi_deg"]) for r in rows])
    s_theta, s_phi = sk.bistatic_rcs(mesh, j, k, theta, phi, points=q["farfield"])
    for ours, column in ((s_theta, "rcs_theta_m2"), (s_phi, "rcs_phi_m2")):
        theirs = np.array([float(r[column]) for r in rows])
        kept = theirs > 1e-6 * theirs.max()  # leaves out the cross-polarised round-off
        assert kept.sum() > 30
        assert np.max(np.abs(ours[kept] - theirs[kept]) / theirs[kept]) < 1e-9, column

    # The MFIE alone is a different system: its solution differs from the
    # CFIE's by the discretisation, not by round-off.
    j_mfie = np.linalg.solve(dual.mfie(k, near_distance=near), dual.mfie_excitation(k, wave["k_dir"], wave["e_pol"]))
    assert 1e-6 < np.linalg.norm(j_mfie - j) / np.linalg.norm(j) < 0.2
