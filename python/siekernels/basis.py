"""Values and divergences of RWG functions at points."""
import numpy as np

from ._checks import _integer, _real_array
from .mesh import _mesh


_INSIDE_TOLERANCE = 1e-9


def _inside(mesh, triangle, points):
    """Whether each point lies on the triangle (within a tolerance relative to
    its size), from its barycentric coordinates and its height above the plane."""
    p1, p2, p3 = mesh.nodes[mesh.triangles[triangle]]
    n = mesh.normals[triangle]
    scale = max(np.linalg.norm(p2 - p1), np.linalg.norm(p3 - p1))
    twice_area = 2.0 * mesh.areas[triangle]
    d = points - p1
    b2 = np.cross(d, p3 - p1) @ n / twice_area
    b3 = np.cross(p2 - p1, d) @ n / twice_area
    b1 = 1.0 - b2 - b3
    height = np.abs(d @ n)
    tol = _INSIDE_TOLERANCE
    return (b1 >= -tol) & (b2 >= -tol) & (b3 >= -tol) & (height <= tol * scale)


def _rwg_sides(mesh, index, points):
    index = _integer(index, "index")
    if not 0 <= index < mesh.unknowns:
        raise ValueError(f"index: RWG function {index} outside 0..{mesh.unknowns - 1}")
    on_plus = _inside(mesh, mesh.rwg_triangles[index, 0], points)
    on_minus = _inside(mesh, mesh.rwg_triangles[index, 1], points) & ~on_plus
    return index, on_plus, on_minus


def rwg_value(mesh, index, points):
    """(P, 3) values of RWG function `index` at the points: the function of
    T+ on T+ (also on the shared edge), that of T- on T-, zero elsewhere."""
    mesh = _mesh(mesh)
    points = _real_array(points, "points", (None, 3))
    index, on_plus, on_minus = _rwg_sides(mesh, index, points)
    out = np.zeros_like(points)
    out[on_plus] = mesh._core.rwg_values(index, 1, points[on_plus], False)
    out[on_minus] = mesh._core.rwg_values(index, -1, points[on_minus], False)
    return out


def rwg_divergence(mesh, index, points):
    """(P,) surface divergence of RWG function `index` at the points:
    +l/A+ on T+, -l/A- on T-, zero elsewhere."""
    mesh = _mesh(mesh)
    points = _real_array(points, "points", (None, 3))
    index, on_plus, on_minus = _rwg_sides(mesh, index, points)
    out = np.zeros(len(points))
    out[on_plus] = mesh._core.rwg_values(index, 1, points[on_plus], True)
    out[on_minus] = mesh._core.rwg_values(index, -1, points[on_minus], True)
    return out
