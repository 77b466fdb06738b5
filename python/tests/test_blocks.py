"""RWG matrices and plane-wave vectors of the package against the host
kit's, entry by entry (reference_blocks), and the selection of rows and
columns."""
import numpy as np
import pytest

import siekernels as sk
from conftest import PLANE_WAVE, RWG_CASES, assert_equal_to, rwg_mesh

BLOCKS = [("L", "L", 1), ("K1", "K", 1), ("K2", "K", 2), ("N1", "N", 1), ("N2", "N", 2)]


def fill(case, operator, region, **kwargs):
    c = RWG_CASES[case]
    return sk.assemble(rwg_mesh(case), operator, c["k"], sk.Rules(**c["rules"]), region=region,
                       near_distance=c["near_distance"], **kwargs)


@pytest.mark.parametrize("case", RWG_CASES)
@pytest.mark.parametrize("name, operator, region", BLOCKS, ids=[b[0] for b in BLOCKS])
def test_matrix_equals_the_host_kits(reference, case, name, operator, region):
    # The package fills by the block routines, the reference entry by entry:
    # equal up to the order of the additions. The fold's one K entry
    # vanishes by symmetry (3e-17); it is compared on the scale of an RWG
    # entry, the squared edge length.
    z = fill(case, operator, region)
    assert z.dtype == np.complex128 and z.flags.f_contiguous
    assert_equal_to(z, reference(case)[name], floor=rwg_mesh(case).mean_edge_length**2)


@pytest.mark.parametrize("case", RWG_CASES)
@pytest.mark.parametrize("field", ["E", "H"])
def test_plane_wave_equals_the_host_kits(reference, case, field):
    c = RWG_CASES[case]
    v = sk.plane_wave(rwg_mesh(case), c["k"], field=field, rules=sk.Rules(**c["rules"]), **PLANE_WAVE)
    assert v.dtype == np.complex128 and v.shape == (rwg_mesh(case).unknowns,)
    assert_equal_to(v, reference(case)["V_" + field][:, 0])


def test_rows_and_columns_select_a_block_in_their_order(reference):
    full = reference("sphere")["K1"]
    rows, cols = np.array([7, 0, 119, 7]), np.array([3, 118, 0])
    assert_equal_to(fill("sphere", "K", 1, rows=rows, cols=cols), full[np.ix_(rows, cols)])
    assert_equal_to(fill("sphere", "K", 1, rows=slice(10, 20), cols=5), full[10:20, 5:6])
    assert fill("sphere", "K", 1, rows=[], cols=[1, 2]).shape == (0, 2)


def test_thread_counts_give_the_same_matrix():
    one = fill("sphere", "L", 1, threads=1)
    assert np.array_equal(fill("sphere", "L", 1, threads=3), one)


def test_n_is_antisymmetric():
    # (n x f_m) . f_n = -(n x f_n) . f_m on every shared triangle: a
    # transposed or mis-signed block would show here.
    z = fill("plate", "N", 1)
    assert np.abs(z).max() > 0.01
    np.testing.assert_allclose(z, -z.T, atol=1e-15)


@pytest.mark.parametrize("field", ["E", "H"])
def test_plane_wave_at_low_frequency_is_the_integral_of_the_function(field):
    # For k -> 0, V_m = p . int f_m dS with int_T f dS = (l/2) (c - v) on
    # T+ and -(l/2) (c - v) on T-, c the centroid and v the free vertex;
    # p is the polarization for E, (d x p) / eta for H.
    mesh = rwg_mesh("sphere")
    d, p = np.array(PLANE_WAVE["direction"]), np.array(PLANE_WAVE["polarization"])
    k, eta = 1e-9, 50.0
    v = sk.plane_wave(mesh, k, d, p, field=field, eta=eta)
    c = mesh.centroids
    t, fv = mesh.rwg_triangles, mesh.nodes[mesh.rwg_free_vertices]
    integral = 0.5 * mesh.edge_lengths[:, None] * ((c[t[:, 0]] - fv[:, 0]) - (c[t[:, 1]] - fv[:, 1]))
    pol = p if field == "E" else np.cross(d, p) / eta
    np.testing.assert_allclose(v, integral @ pol, rtol=0, atol=1e-8 * np.abs(integral @ pol).max())


def test_fills_from_concurrent_python_threads_agree():
    # The fills release the interpreter's lock and the library keeps no
    # mutable state: fills from several Python threads at once give the
    # matrices of fills one after the other.
    from concurrent.futures import ThreadPoolExecutor
    jobs = [("L", 1), ("K", 1), ("K", 2), ("N", 2)]
    alone = [fill("sphere", op, region, threads=1) for op, region in jobs]
    with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        together = list(pool.map(lambda job: fill("sphere", job[0], job[1], threads=1), jobs))
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)
