"""Port blocks and port set-up samples of the package against the host
kit's (reference_blocks), and the port functions' layout."""
import numpy as np
import pytest

import siekernels as sk
from conftest import PORTS_K, assert_equal_to, port_case


@pytest.fixture(scope="module")
def case():
    return port_case()


def test_port_functions_are_every_mode_port_by_port(case):
    mesh, ports, rules = case
    assert ports.functions == [(0, 0, "TE", 1, 0), (0, 1, "TE", 2, 0), (0, 2, "TM", 1, 1),
                               (1, 0, "TE", 1, 1), (1, 1, "TM", 0, 1), (2, 0, "TEM", 0, 0)]
    te10 = ports.modes(0)[0]
    assert te10["kc"] == pytest.approx(np.pi / 2.0, rel=1e-15)  # pi / a, a = 2
    assert ports.modes(2)[0]["amplitude"] == pytest.approx(1 / np.sqrt(2 * np.pi * np.log(0.5 / 0.2)), rel=1e-15)


@pytest.mark.parametrize("operator", ["L", "K", "N"])
def test_rwg_port_blocks_equal_the_host_kits(reference, case, operator):
    mesh, ports, rules = case
    z = ports.assemble(operator, PORTS_K, rules)
    assert z.shape == (mesh.unknowns, 6) and z.dtype == np.complex128
    assert np.abs(z).max() > 0.0
    assert_equal_to(z, reference("ports")[operator])


def test_port_testing_n_block_equals_the_host_kits_and_the_transpose(reference, case):
    mesh, ports, rules = case
    z = ports.assemble("N", PORTS_K, rules, testing="port")
    assert_equal_to(z, reference("ports")["N_port"])
    # Both N entries are int n_port . (f x w) dS, whichever function tests.
    np.testing.assert_allclose(z, ports.assemble("N", PORTS_K, rules).T, rtol=0, atol=1e-15)


def test_selected_port_functions(reference, case):
    mesh, ports, rules = case
    rows, cols = [5, 1, 30], [4, 0]
    assert_equal_to(ports.assemble("L", PORTS_K, rules, rows=rows, cols=cols),
                    reference("ports")["L"][np.ix_(rows, cols)])


@pytest.mark.parametrize("revision, names", [("3.0", ["weighted_basis", "weighted_div"]), ("3.1", ["field"])])
def test_setup_samples_equal_the_host_kits(reference, case, revision, names):
    mesh, ports, rules = case
    samples = ports.setup(rules, revision)
    points = rules.far if revision == "3.0" else rules.near
    for p, (port, description) in enumerate(zip(samples, ports.ports)):
        for name in names:
            a = port[name]
            modes = len(description.modes)
            assert a.shape[:3] == (len(description.triangles), points, modes)
            assert_equal_to(a.reshape(-1, 1).astype(complex), reference("ports")[f"{name}_{p}"])


def test_weighted_basis_is_the_port_function_times_weight_and_area(case):
    # The port function is e x n, what revision 3.0 samples before weighting.
    mesh, ports, rules = case
    samples = ports.setup(rules, "3.0")
    w, bary = sk.triangle_rule(rules.far)
    port = 1  # circular
    for i, t in enumerate(ports.ports[port].triangles):
        points = bary @ mesh.nodes[mesh.triangles[t]]
        for mode in range(2):
            f = sk.port_value(ports, 3 + mode, points)
            div = sk.port_divergence(ports, 3 + mode, points)
            weight = (w * mesh.areas[t])[:, None]
            np.testing.assert_allclose(samples[port]["weighted_basis"][i, :, mode], f * weight, rtol=1e-13, atol=1e-15)
            np.testing.assert_allclose(samples[port]["weighted_div"][i, :, mode], div * weight[:, 0], rtol=1e-13,
                                       atol=1e-15)


def test_field_samples_are_minus_the_mode_field(case):
    # (e x n) x n = -e for e in the port plane; the port function is e x n,
    # so field = f x n.
    mesh, ports, rules = case
    samples = ports.setup(rules, "3.1")
    w, bary = sk.triangle_rule(rules.near)
    n = mesh.normals[ports.ports[0].triangles[0]]
    for i, t in enumerate(ports.ports[0].triangles):
        f = sk.port_value(ports, 1, bary @ mesh.nodes[mesh.triangles[t]])
        np.testing.assert_allclose(samples[0]["field"][i, :, 1], np.cross(f, n), rtol=1e-13, atol=1e-15)


def test_te10_port_function_is_the_half_sine(case):
    # Rectangular TE10 (a = 2 along x, b = 1, origin at the corner, n = +z):
    # e along y, proportional to sin(pi x / a), so f = e x n lies along x.
    mesh, ports, rules = case
    x = np.linspace(0.1, 1.9, 7)
    points = np.stack([x, np.full_like(x, 0.3), np.zeros_like(x)], axis=1)
    f = sk.port_value(ports, 0, points)
    np.testing.assert_allclose(f[:, 1:], 0.0, atol=1e-15)
    ratio = f[:, 0] / np.sin(np.pi * x / 2.0)
    np.testing.assert_allclose(ratio, ratio[0], rtol=1e-13)
    # Unit power over the aperture: int |f|^2 dS = ratio^2 a b / 2 = 1.
    assert ratio[0]**2 * 2.0 * 1.0 / 2.0 == pytest.approx(1.0, rel=1e-13)


def test_setup_of_a_port_without_triangles_or_modes_gives_empty_arrays(case):
    mesh, ports, rules = case
    frame = dict(origin=[0, 0, 0], normal=[0, 0, 1], x_direction=[1, 0, 0])
    empty = sk.Ports(mesh, [sk.rectangular_port(**frame, a=2.0, b=1.0, triangles=range(0, 0), modes=[("TE", 1, 0)]),
                            sk.rectangular_port(**frame, a=2.0, b=1.0, triangles=range(0, 2), modes=[])])
    basis, field = empty.setup(rules, "3.0"), empty.setup(rules, "3.1")
    assert basis[0]["weighted_basis"].shape == (0, rules.far, 1, 3)
    assert basis[0]["weighted_div"].shape == (0, rules.far, 1)
    assert field[0]["field"].shape == (0, rules.near, 1, 3)
    assert basis[1]["weighted_basis"].shape == (2, rules.far, 0, 3)
    assert empty.assemble("N", PORTS_K, rules).shape == (mesh.unknowns, 1)
