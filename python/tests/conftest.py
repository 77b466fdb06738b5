"""Shared cases of the package's tests: the meshes, rules and ports that
reference_blocks (the host kit and the library's entry points, one entry at
a time, in C++) prints its blocks for, built here through the package."""
import os
import subprocess

import numpy as np
import pytest

import siekernels as sk

# Settings of the cases, as in reference_blocks.cpp.
RWG_CASES = {
    "plate": dict(rules=dict(far=3, near=7, segment=6), near_distance=0.5, k=3.0),
    "fold": dict(rules=dict(far=3, near=7, segment=6), near_distance=2.0, k=2.5),
    "sphere": dict(rules=dict(far=4, near=13, segment=4), near_distance=0.6, k=2.0),
}
PLANE_WAVE = dict(direction=[0.48, -0.6, 0.64], polarization=[0.8, 0.6, 0.0])
PORTS_K = 4.0


def rwg_mesh(name):
    if name == "plate":
        nodes, triangles, regions = sk.plate_grid(1.0, 0.6, 3, 2)
        regions = regions.copy()
        regions[1] = 2
        return sk.Mesh(nodes, triangles, regions)
    if name == "fold":
        return sk.Mesh(*sk.two_triangles(0.7))
    return sk.Mesh(*sk.icosphere(1.0, 1))


def port_case():
    """Three apertures, each a port: rectangular (TE10, TE20, TM11),
    circular (TE11, TM01), coaxial (TEM)."""
    rect = dict(origin=[0, 0, 0], normal=[0, 0, 1], x_direction=[1, 0, 0])
    circ = dict(origin=[0.5, 0.5, 1.5], normal=[0, 1, 1], x_direction=[1, 0, 0])
    coax = dict(origin=[3, 0, 0.5], normal=[1, 0, 0], x_direction=[0, 1, 0])
    *mesh, r1 = sk.rectangular_aperture(**rect, a=2.0, b=1.0, cells_a=4, cells_b=2)
    *mesh, r2 = sk.circular_aperture(**circ, radius=0.6, rings=2, mesh=mesh)
    *mesh, r3 = sk.coaxial_aperture(**coax, inner_radius=0.2, outer_radius=0.5, rings=1, sectors=8, mesh=mesh)
    mesh = sk.Mesh(*mesh)
    ports = sk.Ports(mesh, [
        sk.rectangular_port(**rect, a=2.0, b=1.0, triangles=r1, modes=[("TE", 1, 0), ("TE", 2, 0), ("TM", 1, 1)]),
        sk.circular_port(**circ, radius=0.6, triangles=r2, modes=[("TE", 1, 1), ("TM", 0, 1)]),
        sk.coaxial_port(**coax, inner_radius=0.2, outer_radius=0.5, triangles=r3),
    ])
    # The L entries between an RWG function on a port and that port's
    # functions are plain product quadratures: the far rules of the two
    # triangles differ so that no points coincide.
    return mesh, ports, sk.Rules(far=3, near=7, segment=6, far_source=4)


def read_blocks(text):
    """{name: complex array (rows, columns)} from reference_blocks' output."""
    lines = text.splitlines()
    blocks, i = {}, 0
    while i < len(lines):
        name, rows, columns = lines[i].split()
        rows, columns = int(rows), int(columns)
        values = np.array([[float(x) for x in line.split()] for line in lines[i + 1:i + 1 + rows * columns]])
        z = values[:, 0] + 1j * values[:, 1] if len(values) else np.zeros(0, complex)
        blocks[name] = z.reshape((rows, columns), order="F")
        i += 1 + rows * columns
    return blocks


_cache = {}


@pytest.fixture(scope="session")
def reference():
    """reference(case) -> the blocks reference_blocks prints for the case."""
    program = os.environ.get("SIE_REFERENCE_BLOCKS")
    if not program or not os.path.exists(program):
        pytest.fail("SIE_REFERENCE_BLOCKS must name the reference_blocks program of the build (ctest sets it)")

    def blocks(case):
        if case not in _cache:
            run = subprocess.run([program, case], capture_output=True, text=True, check=True)
            _cache[case] = read_blocks(run.stdout)
        return _cache[case]

    return blocks


def assert_equal_to(actual, expected, tolerance=1e-14, floor=0.0):
    """Equal shapes and entries within tolerance times the largest entry,
    or times `floor` where the block holds only rounding noise (an entry
    that vanishes by symmetry)."""
    assert actual.shape == expected.shape
    scale = max(np.max(np.abs(expected), initial=0.0), floor, np.finfo(float).tiny)
    assert np.max(np.abs(actual - expected), initial=0.0) <= tolerance * scale
