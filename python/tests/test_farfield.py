"""bistatic_rcs: the solver layer's far field of a current vector, against
the radiation integral summed here in numpy from the package's RWG values
and triangle rule; its argument checks."""
import re

import numpy as np
import pytest

import siekernels as sk

K = 2.0
ETA = sk.FREE_SPACE_IMPEDANCE


def radiation_integral(mesh, coefficients, direction, points=13):
    """N = int sum_n c_n f_n(r') e^{j k r^.r'} dS' by the triangle rule."""
    weights, barycentric = sk.triangle_rule(points)
    nodes, triangles = mesh.nodes, mesh.triangles
    n = np.zeros(3, complex)
    for t, corners in enumerate(triangles):
        xyz = barycentric @ nodes[corners]
        current = np.zeros((len(weights), 3), complex)
        for f in np.flatnonzero((mesh.rwg_triangles == t).any(axis=1)):
            current += coefficients[f] * sk.rwg_value(mesh, f, xyz)
        n += (weights * mesh.areas[t] * np.exp(1j * K * xyz @ direction)) @ current
    return n


def frame(theta, phi):
    t, p = np.radians(theta), np.radians(phi)
    r = np.array([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)])
    return r, np.array([np.cos(t) * np.cos(p), np.cos(t) * np.sin(p), -np.sin(t)]), np.array([-np.sin(p), np.cos(p), 0])


@pytest.mark.parametrize("magnetic", [False, True])
def test_rcs_is_the_radiation_integral_of_the_currents(magnetic):
    mesh = sk.Mesh(*sk.icosphere(1.0, 1))
    rng = np.random.default_rng(7)
    j = rng.normal(size=mesh.unknowns) + 1j * rng.normal(size=mesh.unknowns)
    m = rng.normal(size=mesh.unknowns) + 1j * rng.normal(size=mesh.unknowns) if magnetic else None
    theta, phi = np.array([0.0, 35.0, 90.0, 180.0]), np.array([0.0, 120.0, 270.0, 45.0])
    s_theta, s_phi = sk.bistatic_rcs(mesh, j, K, theta, phi, m=m)
    for i in range(len(theta)):
        r, u_theta, u_phi = frame(theta[i], phi[i])
        field = radiation_integral(mesh, j, r)
        if magnetic:
            field = field - np.cross(r, radiation_integral(mesh, m, r))
        scale = K**2 * ETA**2 / (4 * np.pi)
        assert s_theta[i] == pytest.approx(scale * abs(u_theta @ field) ** 2, rel=1e-11)
        assert s_phi[i] == pytest.approx(scale * abs(u_phi @ field) ** 2, rel=1e-11)


def test_directions_broadcast():
    mesh = sk.Mesh(*sk.icosphere(1.0, 1))
    j = np.ones(mesh.unknowns)
    s_theta, s_phi = sk.bistatic_rcs(mesh, j, K, np.linspace(0, 180, 7)[:, None], [0.0, 90.0])
    assert s_theta.shape == s_phi.shape == (7, 2)
    single = sk.bistatic_rcs(mesh, j, K, 60.0, 90.0)
    assert single[0] == pytest.approx(s_theta[2, 1], rel=1e-14)


@pytest.mark.parametrize("kwargs, error, says", [
    (dict(j=np.ones(5)), ValueError, "j: expected shape (120,)"),
    (dict(j=["a"] * 120), TypeError, "j: expected numbers"),
    (dict(m=np.ones(3)), ValueError, "m: expected shape (120,)"),
    (dict(k=1 + 1j), TypeError, "k"),
    (dict(points=5), ValueError, "points: no triangle rule with 5 points"),
    (dict(theta=[np.nan]), ValueError, "theta: expected finite values"),
])
def test_bad_arguments_are_refused(kwargs, error, says):
    mesh = sk.Mesh(*sk.icosphere(1.0, 1))
    args = dict(j=np.ones(mesh.unknowns), k=K, theta=0.0, phi=0.0)
    args.update(kwargs)
    with pytest.raises(error, match=re.escape(says)):
        sk.bistatic_rcs(mesh, **args)
