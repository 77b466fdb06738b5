"""Wrong types, shapes and values raise TypeError or ValueError naming the
argument; none reaches the library (a crash, a stopped process or a read
outside the records would end this test run)."""
import numpy as np
import pytest

import siekernels as sk

NODES = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.5, 0.8, 0.0], [0.5, -0.8, 0.0]])
TRIANGLES = np.array([[0, 1, 2], [1, 0, 3]])
PAIR = sk.Mesh(NODES, TRIANGLES)
FRAME = dict(origin=[0, 0, 0], normal=[0, 0, 1], x_direction=[1, 0, 0])
*APERTURE, APERTURE_TRIANGLES = sk.rectangular_aperture(**FRAME, a=1.0, b=0.5, cells_a=2, cells_b=1)
APERTURE_MESH = sk.Mesh(*APERTURE)
PORTS = sk.Ports(APERTURE_MESH, [sk.rectangular_port(**FRAME, a=1.0, b=0.5, triangles=APERTURE_TRIANGLES,
                                                     modes=[("TE", 1, 0)])])


def port(shape, modes, triangles=APERTURE_TRIANGLES):
    if shape == "rectangular":
        return sk.rectangular_port(**FRAME, a=1.0, b=0.5, triangles=triangles, modes=modes)
    if shape == "circular":
        return sk.circular_port(**FRAME, radius=0.5, triangles=triangles, modes=modes)
    return sk.coaxial_port(**FRAME, inner_radius=0.1, outer_radius=0.5, triangles=triangles, modes=modes)


CASES = {
    # Meshes
    "nodes of two columns": (lambda: sk.Mesh(NODES[:, :2], TRIANGLES), ValueError, r"nodes: expected shape \(n, 3\)"),
    "complex nodes": (lambda: sk.Mesh(NODES + 0j, TRIANGLES), TypeError, "nodes: expected real numbers"),
    "text nodes": (lambda: sk.Mesh(NODES.astype(str), TRIANGLES), TypeError, "nodes: expected real numbers"),
    "nan node": (lambda: sk.Mesh(np.where(NODES == 1.0, np.nan, NODES), TRIANGLES), ValueError, "finite"),
    "float triangles": (lambda: sk.Mesh(NODES, TRIANGLES.astype(float)), TypeError, "triangles: expected integers"),
    "flat triangle list": (lambda: sk.Mesh(NODES, TRIANGLES.ravel()), ValueError, "triangles: expected shape"),
    "node beyond the table": (lambda: sk.Mesh(NODES, [[0, 1, 2], [1, 0, 4]]), ValueError, "triangle 1 names a node"),
    "negative node": (lambda: sk.Mesh(NODES, [[0, 1, 2], [1, 0, -1]]), ValueError, "triangle 1 names a node"),
    "regions too short": (lambda: sk.Mesh(NODES, TRIANGLES, [1]), ValueError, r"regions: expected shape \(2,\)"),
    "zero-area triangle": (lambda: sk.Mesh(NODES, [[0, 1, 2], [0, 1, 1]]), ValueError, "zero area"),
    "edge of three triangles": (lambda: sk.Mesh(np.vstack([NODES, [0.5, 0, 1]]), [[0, 1, 2], [1, 0, 3], [0, 1, 4]]),
                                ValueError, "non-manifold"),
    # Rules
    "five-point rule": (lambda: sk.Rules(far=5), ValueError, "far: no triangle rule with 5 points"),
    "no segment points": (lambda: sk.Rules(segment=0), ValueError, "segment"),
    "fractional count": (lambda: sk.Rules(near=7.5), TypeError, "near: expected an integer"),
    # Matrices
    "unknown operator": (lambda: sk.assemble(PAIR, "X", 1.0), ValueError, "operator"),
    "operator by number": (lambda: sk.assemble(PAIR, 3, 1.0), TypeError, "operator"),
    "zero wavenumber": (lambda: sk.assemble(PAIR, "L", 0.0), ValueError, "k: expected a positive number"),
    "wavenumber as text": (lambda: sk.assemble(PAIR, "L", "2"), TypeError, "k: expected a real number"),
    # The kernels take real k: a lossy medium's complex k is refused, never cut to its real part.
    "complex wavenumber": (lambda: sk.assemble(PAIR, "L", 2.0 - 0.1j), TypeError, "k: expected a real wavenumber"),
    "numpy complex wavenumber": (lambda: sk.plane_wave(PAIR, np.complex128(2.0), [0, 0, 1], [1, 0, 0]), TypeError,
                                 "lossy medium's complex k"),
    "complex wavenumber of a port block": (lambda: PORTS.assemble("N", 1.0 + 0.5j), TypeError, "real wavenumber"),
    "row beyond the functions": (lambda: sk.assemble(PAIR, "L", 1.0, rows=[1]), ValueError,
                                 r"rows: index 1 outside 0..0"),
    "negative column": (lambda: sk.assemble(PAIR, "L", 1.0, cols=[-1]), ValueError, "cols: index -1"),
    "float rows": (lambda: sk.assemble(PAIR, "L", 1.0, rows=[0.0]), TypeError, "rows: expected integers"),
    "rows as a matrix": (lambda: sk.assemble(PAIR, "L", 1.0, rows=[[0]]), ValueError, "rows: expected shape"),
    "negative threads": (lambda: sk.assemble(PAIR, "L", 1.0, threads=-1), ValueError, "threads"),
    "not a mesh": (lambda: sk.assemble(NODES, "L", 1.0), TypeError, "mesh: expected siekernels.Mesh"),
    "not rules": (lambda: sk.assemble(PAIR, "L", 1.0, rules=(3, 7)), TypeError, "rules: expected siekernels.Rules"),
    # Plane waves
    "direction of two components": (lambda: sk.plane_wave(PAIR, 1.0, [0, 1], [1, 0, 0]), ValueError,
                                    r"direction: expected shape \(3,\)"),
    "zero direction": (lambda: sk.plane_wave(PAIR, 1.0, [0, 0, 0], [1, 0, 0]), ValueError, "direction"),
    "unknown field": (lambda: sk.plane_wave(PAIR, 1.0, [0, 0, 1], [1, 0, 0], field="B"), ValueError, "field"),
    # Basis values
    "function beyond the table": (lambda: sk.rwg_value(PAIR, 1, [[0, 0, 0]]), ValueError, "index: RWG function 1"),
    "a single point": (lambda: sk.rwg_value(PAIR, 0, [0, 0, 0]), ValueError, r"points: expected shape \(n, 3\)"),
    "port function beyond the table": (lambda: sk.port_value(PORTS, 1, [[0, 0, 0]]), ValueError, "port function 1"),
    # Ports
    "coaxial TE mode": (lambda: port("coaxial", [("TE", 1, 1)]), ValueError, "only the TEM mode"),
    "coaxial higher TEM indices": (lambda: port("coaxial", [("TEM", 1, 0)]), ValueError, "only the TEM mode"),
    "circular order above 250": (lambda: port("circular", [("TE", 251, 1)]), ValueError, "above 250"),
    "circular root 0": (lambda: port("circular", [("TM", 0, 0)]), ValueError, "n >= 1"),
    "rectangular TE00": (lambda: port("rectangular", [("TE", 0, 0)]), ValueError, "TE_00"),
    "rectangular TM10": (lambda: port("rectangular", [("TM", 1, 0)]), ValueError, "TM modes need"),
    "unknown mode kind": (lambda: port("rectangular", [("TX", 1, 0)]), ValueError, "mode kind"),
    "mode without indices": (lambda: port("rectangular", ["TE"]), TypeError, "modes: expected"),
    "triangles as a pair": (lambda: port("rectangular", [("TE", 1, 0)], (0, 3)), TypeError, "expected a range"),
    "triangles every other": (lambda: port("rectangular", [("TE", 1, 0)], range(0, 4, 2)), ValueError, "step 1"),
    "port beyond the mesh": (lambda: sk.Ports(APERTURE_MESH, [port("rectangular", [("TE", 1, 0)], range(0, 9))]),
                             ValueError, "lie outside the mesh"),
    "normal along the x direction": (lambda: sk.rectangular_port([0, 0, 0], [1, 0, 0], [2, 0, 0], 1.0, 0.5,
                                                                 APERTURE_TRIANGLES, []), ValueError, "parallel"),
    "revision 3.2": (lambda: PORTS.setup(revision="3.2"), ValueError, "revision"),
    "L tested with ports": (lambda: PORTS.assemble("L", 1.0, testing="port"), ValueError, "only the operator \"N\""),
    "port function column beyond": (lambda: PORTS.assemble("N", 1.0, cols=[1]), ValueError, "cols: index 1"),
}


@pytest.mark.parametrize("call, error, message", CASES.values(), ids=CASES.keys())
def test_fault_raises(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_extension_refuses_wrong_dtypes_itself():
    # The extension module takes only int32 index arrays: a float array
    # passed past the package's checks is refused, not reinterpreted.
    rules = sk.Rules()
    with pytest.raises(TypeError):
        sk._core.assemble(PAIR._core, rules._core, "L", 1.0, 0.5, 1, np.zeros(1), np.zeros(1, np.int32), 0)
