"""The mesh records seen from Python: zero-based indices, the RWG
functions' triangles and free vertices, areas and normals, basis values,
and the Gmsh reader."""
import numpy as np
import pytest

import siekernels as sk

# Two triangles on the edge (0,0,0)-(1,0,0), apexes (0.5, 0.8, 0) and
# (0.5, -0.8, 0): nodes 0, 1, 2, 3; triangles (0, 1, 2), (1, 0, 3).
NODES = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.5, 0.8, 0.0], [0.5, -0.8, 0.0]])
TRIANGLES = np.array([[0, 1, 2], [1, 0, 3]])


@pytest.fixture
def pair():
    return sk.Mesh(NODES, TRIANGLES)


def test_records_of_two_triangles(pair):
    assert pair.unknowns == 1 and len(pair) == 1
    np.testing.assert_array_equal(pair.edges[pair.rwg_edges[0]], [0, 1])
    np.testing.assert_array_equal(pair.rwg_triangles, [[0, 1]])
    np.testing.assert_array_equal(pair.rwg_free_vertices, [[2, 3]])
    np.testing.assert_allclose(pair.edge_lengths, [1.0], rtol=1e-15)
    np.testing.assert_allclose(pair.areas, [0.4, 0.4], rtol=1e-15)
    np.testing.assert_allclose(pair.normals, [[0, 0, 1], [0, 0, 1]], atol=1e-15)
    np.testing.assert_array_equal(pair.regions, [1, 1])
    assert pair.mean_edge_length == pytest.approx((1.0 + 4 * np.hypot(0.5, 0.8)) / 5, rel=1e-15)


def test_properties_are_read_only(pair):
    with pytest.raises(ValueError):
        pair.nodes[0, 0] = 1.0


def test_node_numbering_is_zero_based_whatever_the_order():
    # The same geometry with the nodes stored in reverse: the free vertices
    # follow the renumbering and the matrix stays the same.
    mesh = sk.Mesh(*sk.icosphere(1.0, 1))
    order = np.arange(len(mesh.nodes))[::-1]
    renumber = np.argsort(order)
    nodes = mesh.nodes[order]
    triangles = renumber[mesh.triangles]
    reversed_mesh = sk.Mesh(np.ascontiguousarray(nodes), triangles)
    np.testing.assert_array_equal(reversed_mesh.rwg_triangles, mesh.rwg_triangles)
    np.testing.assert_array_equal(order[reversed_mesh.rwg_free_vertices], mesh.rwg_free_vertices)
    np.testing.assert_array_equal(sk.assemble(reversed_mesh, "L", 2.0, threads=1),
                                  sk.assemble(mesh, "L", 2.0, threads=1))


# Points of the pair and the value of the RWG function there (T+ the upper
# triangle, f+ = (r - p+) / (2 A) with l = 1, f- = -(r - p-) / (2 A)).
A = 0.4
POINT_CASES = {
    "free vertex of T+": ([0.5, 0.8, 0.0], [0.0, 0.0, 0.0], 1.0 / A),
    "centroid of T+": ([0.5, 0.8 / 3, 0.0], [0.0, -0.8 / 3 / (2 * A) * 2, 0.0], 1.0 / A),
    "midpoint of the edge": ([0.5, 0.0, 0.0], [0.0, -0.8 / (2 * A), 0.0], 1.0 / A),
    "centroid of T-": ([0.5, -0.8 / 3, 0.0], [0.0, -(0.8 * 2 / 3) / (2 * A), 0.0], -1.0 / A),
    "free vertex of T-": ([0.5, -0.8, 0.0], [0.0, 0.0, 0.0], -1.0 / A),
    "outside in the plane": ([1.5, 0.5, 0.0], [0.0, 0.0, 0.0], 0.0),
    "above T+": ([0.5, 0.3, 0.01], [0.0, 0.0, 0.0], 0.0),
}


@pytest.mark.parametrize("point, value, divergence", POINT_CASES.values(), ids=POINT_CASES.keys())
def test_rwg_value_and_divergence(pair, point, value, divergence):
    np.testing.assert_allclose(sk.rwg_value(pair, 0, [point])[0], value, atol=1e-15)
    np.testing.assert_allclose(sk.rwg_divergence(pair, 0, [point]), [divergence], rtol=1e-15)


def test_rwg_normal_component_on_the_edge_is_one(pair):
    # Across the shared edge the normal component is continuous and of
    # magnitude 1 (l / (2A) times the height 2A / l); the value on the edge
    # is T+'s, just across it T-'s.
    x = np.linspace(0.05, 0.95, 7)
    on_edge = np.stack([x, np.zeros_like(x), np.zeros_like(x)], axis=1)
    below = on_edge - [0.0, 1e-7, 0.0]
    np.testing.assert_allclose(sk.rwg_value(pair, 0, on_edge)[:, 1], -1.0, rtol=1e-14)
    np.testing.assert_allclose(sk.rwg_value(pair, 0, below)[:, 1], -1.0, rtol=1e-6)


def test_divergence_integrates_to_the_edge_length():
    mesh = sk.Mesh(*sk.plate_grid(1.0, 0.6, 3, 2))
    w, bary = sk.triangle_rule(7)
    for n, (plus, minus) in enumerate(mesh.rwg_triangles):
        for t, sign in ((plus, 1.0), (minus, -1.0)):
            points = bary @ mesh.nodes[mesh.triangles[t]]
            integral = mesh.areas[t] * w @ sk.rwg_divergence(mesh, n, points)
            assert integral == pytest.approx(sign * mesh.edge_lengths[n], rel=1e-14)


MSH = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
4
1 0 0 0
2 1 0 0
3 0.5 0.8 0
4 0.5 -0.8 0
$EndNodes
$Elements
3
1 15 2 0 1 1
2 2 2 7 1 1 2 3
3 2 2 9 1 2 1 4
$EndElements
"""


def test_read_gmsh(tmp_path):
    path = tmp_path / "pair.msh"
    path.write_text(MSH)
    mesh = sk.read_gmsh(path)
    np.testing.assert_array_equal(mesh.nodes, NODES)
    np.testing.assert_array_equal(mesh.triangles, TRIANGLES)
    np.testing.assert_array_equal(mesh.regions, [7, 9])


def test_read_gmsh_fault_names_the_file_and_line(tmp_path):
    path = tmp_path / "broken.msh"
    path.write_text(MSH.replace("3 0.5 0.8 0", "3 0.5 zero 0"))
    with pytest.raises(ValueError, match=r"broken\.msh:8"):
        sk.read_gmsh(path)
