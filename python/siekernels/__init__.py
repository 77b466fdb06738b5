"""siekernels from Python: the kernels of surface-integral-equation (method
of moments) solvers over numpy arrays.

    import siekernels as sk
    mesh = sk.Mesh(*sk.icosphere(1.0, 3))
    rules = sk.Rules(far=3, near=7, segment=6)
    Z = sk.assemble(mesh, "L", 2.0, rules)
    v = sk.plane_wave(mesh, 2.0, [0, 0, 1], [1, 0, 0], rules=rules)

Every index is zero-based: nodes, triangles, RWG functions (one per interior
edge, in the order of Mesh.rwg_edges), ports and port functions. Matrices
are complex128, rows the testing functions and columns the basis functions.
Fills run on `threads` threads (0: all cores; at most one per core) without
the interpreter lock.
"""

import numbers
import operator as _operator

import numpy as np

from . import _core

__all__ = [
    "FREE_SPACE_IMPEDANCE", "Mesh", "Rules", "Ports", "assemble", "plane_wave", "rwg_value",
    "rwg_divergence", "port_value", "port_divergence", "read_gmsh", "icosphere", "plate_grid",
    "two_triangles", "triangle_rule", "rectangular_port", "circular_port", "coaxial_port",
    "rectangular_aperture", "circular_aperture", "coaxial_aperture",
]

#: Wave impedance of free space, mu0 c (ohm).
FREE_SPACE_IMPEDANCE = _core.FREE_SPACE_IMPEDANCE

_INT32 = np.iinfo(np.int32)


# --------------------------------------------------------------------------
# Argument checks: wrong types raise TypeError, wrong shapes and values
# ValueError, each naming the argument.

def _real_array(value, name, shape):
    """float64 C-ordered copy of a real array whose shape matches `shape`
    (None: any extent)."""
    a = np.asarray(value)
    if a.dtype == object or a.dtype.kind not in "fiu":
        raise TypeError(f"{name}: expected real numbers, got an array of {a.dtype}")
    _check_shape(a, name, shape)
    a = np.ascontiguousarray(a, dtype=np.float64)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name}: expected finite values")
    return a


def _int_array(value, name, shape):
    """int32 C-ordered copy of an integer array whose shape matches `shape`."""
    a = np.asarray(value)
    if a.dtype == bool or a.dtype.kind not in "iu":
        if a.size == 0 and a.dtype.kind == "f":  # np.array([]) is float64
            a = a.astype(np.int32)
        else:
            raise TypeError(f"{name}: expected integers, got an array of {a.dtype}")
    _check_shape(a, name, shape)
    if a.size and (a.min() < _INT32.min or a.max() > _INT32.max):
        raise ValueError(f"{name}: values beyond 32-bit integers")
    return np.ascontiguousarray(a, dtype=np.int32)


def _check_shape(a, name, shape):
    ok = a.ndim == len(shape) and all(want is None or got == want for got, want in zip(a.shape, shape))
    if not ok:
        want = "(" + ", ".join("n" if s is None else str(s) for s in shape) + ("," if len(shape) == 1 else "") + ")"
        raise ValueError(f"{name}: expected shape {want}, got {a.shape}")


def _vector(value, name):
    return _real_array(value, name, (3,))


def _real(value, name, positive=False):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {type(value).__name__}")
    value = float(value)
    if not np.isfinite(value) or (positive and value <= 0.0):
        raise ValueError(f"{name}: expected a {'positive' if positive else 'finite'} number, got {value}")
    return value


def _integer(value, name, minimum=None):
    try:
        value = _operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None
    if minimum is not None and value < minimum:
        raise ValueError(f"{name}: expected at least {minimum}, got {value}")
    if value > _INT32.max or value < _INT32.min:
        raise ValueError(f"{name}: beyond 32-bit integers")
    return value


def _selection(value, name, count):
    """0-based positions (all when None) as int32, each in 0..count-1."""
    if value is None:
        return np.arange(count, dtype=np.int32)
    if isinstance(value, slice):
        return np.arange(count, dtype=np.int32)[value]
    a = _int_array(np.atleast_1d(value), name, (None,))
    if a.size and (a.min() < 0 or a.max() >= count):
        bad = a[(a < 0) | (a >= count)][0]
        raise ValueError(f"{name}: index {bad} outside 0..{count - 1}")
    return a


def _threads(value):
    return _integer(value, "threads", minimum=0)


def _unit(value, name):
    v = _vector(value, name)
    length = np.linalg.norm(v)
    if length == 0.0:
        raise ValueError(f"{name}: expected a non-zero vector")
    return v / length


# --------------------------------------------------------------------------
# Meshes

def _plain(nodes, triangles, regions):
    nodes = _real_array(nodes, "nodes", (None, 3))
    triangles = _int_array(triangles, "triangles", (None, 3))
    if regions is None:
        regions = np.ones(len(triangles), dtype=np.int32)
    regions = _int_array(regions, "regions", (len(triangles),))
    if triangles.size and (triangles.min() < 0 or triangles.max() >= len(nodes)):
        bad = int(np.argmax(((triangles < 0) | (triangles >= len(nodes))).any(axis=1)))
        raise ValueError(f"triangles: triangle {bad} names a node outside 0..{len(nodes) - 1}")
    return nodes, triangles, regions


class Mesh:
    """A triangle mesh and its RWG functions, built into the library's records
    by the host kit.

    nodes: (N, 3) real; triangles: (M, 3) integer, zero-based node indices,
    the normal following the right-hand rule of the node order; regions: M
    integer region tags (the region the normal faces; default all 1).
    An RWG function lives on every edge shared by exactly two triangles: T+
    is the triangle of lower index. An edge of more than two triangles or a
    triangle of zero area raises ValueError.
    """

    def __init__(self, nodes, triangles, regions=None):
        self._core = _core.Mesh(*_plain(nodes, triangles, regions))
        self.nodes, self.triangles, self.regions = (self._frozen(a) for a in self._core.plain)
        self.edges = self._frozen(self._core.edges)
        self.rwg_edges = self._frozen(self._core.rwg_edges)
        self.rwg_triangles = self._frozen(self._core.rwg_triangles)
        self.rwg_free_vertices = self._frozen(self._core.rwg_free_vertices)
        self.edge_lengths = self._frozen(self._core.edge_lengths)
        self.areas = self._frozen(self._core.areas)
        self.normals = self._frozen(self._core.normals)

    @staticmethod
    def _frozen(a):
        a.flags.writeable = False
        return a

    @property
    def unknowns(self):
        """Number of RWG functions."""
        return self._core.unknowns

    def __len__(self):
        return self.unknowns

    @property
    def centroids(self):
        """(M, 3) centroids of the triangles."""
        return self.nodes[self.triangles].mean(axis=1)

    @property
    def mean_edge_length(self):
        """Mean length of all mesh edges."""
        e = self.edges
        return float(np.linalg.norm(self.nodes[e[:, 1]] - self.nodes[e[:, 0]], axis=1).mean())

    def __repr__(self):
        return f"Mesh({len(self.nodes)} nodes, {len(self.triangles)} triangles, {self.unknowns} RWG functions)"


def read_gmsh(path):
    """Reads a Gmsh mesh file (ASCII MSH 2.2 or 4.1) holding a triangulated
    surface into a Mesh; region tags from the first physical group (1 for
    triangles outside every group). A faulty file raises ValueError naming
    its line."""
    return Mesh(*_core.read_gmsh(str(path)))


def icosphere(radius=1.0, level=3):
    """(nodes, triangles, regions) of an icosphere: 20 * 4**level triangles,
    nodes on the sphere, normals outward, regions 1."""
    return _core.icosphere(_real(radius, "radius", positive=True), _integer(level, "level", minimum=0))


def plate_grid(lx, ly, nx, ny):
    """(nodes, triangles, regions) of the plate [0, lx] x [0, ly] at z = 0,
    nx by ny cells of two triangles each, normals +z."""
    return _core.plate_grid(_real(lx, "lx", True), _real(ly, "ly", True), _integer(nx, "nx", 1),
                            _integer(ny, "ny", 1))


def two_triangles(fold_angle=0.0, edge=1.0, height=0.8):
    """(nodes, triangles, regions) of two triangles sharing the edge from the
    origin to (edge, 0, 0), the second turned by fold_angle about it."""
    return _core.two_triangles(_real(fold_angle, "fold_angle"), _real(edge, "edge", True),
                               _real(height, "height", True))


# --------------------------------------------------------------------------
# Quadrature

class Rules:
    """The quadrature rules of the entries: `far` points on both triangles of
    a far pair, `near` points on both triangles of a near pair and on every
    single-surface integral, `segment` points on an edge (K operator).
    Triangle counts: 1, 3, 4, 6, 7, 12, 13 (published rules) or n*n, n >= 3
    (product Gauss rules). far_source and near_source, when given, set the
    source triangle's counts apart from the testing triangle's."""

    def __init__(self, far=3, near=7, segment=6, far_source=None, near_source=None):
        far = _integer(far, "far")
        near = _integer(near, "near")
        far_source = far if far_source is None else _integer(far_source, "far_source")
        near_source = near if near_source is None else _integer(near_source, "near_source")
        self._core = _core.Rules(far, near, far_source, near_source, _integer(segment, "segment"))
        self.far, self.near, self.far_source, self.near_source, self.segment = self._core.counts

    def __repr__(self):
        return (f"Rules(far={self.far}, near={self.near}, segment={self.segment}, "
                f"far_source={self.far_source}, near_source={self.near_source})")


def triangle_rule(count):
    """(weights, barycentric) of the triangle rule with `count` points:
    weights summing to 1 and an (count, 3) array of barycentric coordinates."""
    return _core.triangle_rule(_integer(count, "count", minimum=1))


def _rules(rules):
    if rules is None:
        return Rules()
    if not isinstance(rules, Rules):
        raise TypeError(f"rules: expected siekernels.Rules, got {type(rules).__name__}")
    return rules


def _mesh(mesh):
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected siekernels.Mesh, got {type(mesh).__name__}")
    return mesh


def _operator_name(name):
    if not isinstance(name, str):
        raise TypeError(f"operator: expected \"L\", \"K\" or \"N\", got {type(name).__name__}")
    if name not in ("L", "K", "N"):
        raise ValueError(f"operator: expected \"L\", \"K\" or \"N\", got {name!r}")
    return name


# --------------------------------------------------------------------------
# Matrices and excitations

def assemble(mesh, operator, k, rules=None, region=1, near_distance=None, rows=None, cols=None, threads=0):
    """The matrix block Z[i, j] = entry(rows[i], cols[j]) of an operator
    between RWG functions, complex128 of shape (len(rows), len(cols)) in
    column-major order.

    operator: "L" (electric-field type), "K" (magnetic-field type, with its
    identity term; region selects the side) or "N" (n x f; region selects
    the normal). k: real wavenumber. near_distance: triangle pairs whose
    centroids are closer are integrated as near pairs (default: twice the
    mean edge length). rows, cols: RWG functions, zero-based (default all).
    """
    mesh = _mesh(mesh)
    operator = _operator_name(operator)
    k = _real(k, "k", positive=True)
    rules = _rules(rules)
    near = 2.0 * mesh.mean_edge_length if near_distance is None else _real(near_distance, "near_distance")
    return _core.assemble(mesh._core, rules._core, operator, k, near, _integer(region, "region"),
                          _selection(rows, "rows", mesh.unknowns), _selection(cols, "cols", mesh.unknowns),
                          _threads(threads))


def plane_wave(mesh, k, direction, polarization, field="E", rules=None, eta=FREE_SPACE_IMPEDANCE, rows=None,
               threads=0):
    """Tested incident field of a plane wave E = polarization e^{-j k d.r}
    (d the unit direction of travel), one complex entry per RWG function:

      field "E": V_m = int f_m . E dS,
      field "H": V_m = int f_m . H dS, H = (d x E) / eta.
    """
    mesh = _mesh(mesh)
    k = _real(k, "k", positive=True)
    d = _unit(direction, "direction")
    pol = _vector(polarization, "polarization")
    if field not in ("E", "H"):
        raise ValueError(f"field: expected \"E\" or \"H\", got {field!r}")
    if field == "H":
        pol = np.cross(d, pol)
    return _core.plane_wave(mesh._core, _rules(rules)._core, k, d, pol, field, _real(eta, "eta", True),
                            _selection(rows, "rows", mesh.unknowns), _threads(threads))


# --------------------------------------------------------------------------
# Basis functions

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


# --------------------------------------------------------------------------
# Wave ports

class _PortSpec:
    """One port before it is built into records: made by rectangular_port,
    circular_port or coaxial_port."""

    def __init__(self, shape, origin, normal, x_direction, dim_a, dim_b, triangles, modes):
        if isinstance(triangles, range):
            if triangles.step != 1:
                raise ValueError("triangles: expected a range with step 1")
            first, last = triangles.start, triangles.stop - 1
        else:
            first, last = (_integer(t, "triangles") for t in triangles)
        modes = [self._mode(m) for m in modes]
        self._core = _core.make_port(shape, _vector(origin, "origin"), _vector(normal, "normal"),
                                     _vector(x_direction, "x_direction"), dim_a, dim_b, first, last, modes)
        self.shape = shape
        self.triangles = range(first, last + 1)
        self.modes = modes

    @staticmethod
    def _mode(mode):
        if not isinstance(mode, (tuple, list)) or len(mode) != 3 or not isinstance(mode[0], str):
            raise TypeError(f"modes: expected (kind, m, n) tuples such as (\"TE\", 1, 0), got {mode!r}")
        return (mode[0], _integer(mode[1], "mode index m"), _integer(mode[2], "mode index n"))


def rectangular_port(origin, normal, x_direction, a, b, triangles, modes):
    """A rectangular guide of sides a (along x_direction) and b: origin is the
    corner, normal the port's unit normal; triangles the range of the mesh's
    triangles that cover the opening; modes (kind, m, n) with kind "TE" or
    "TM", their cut-offs and unit-power amplitudes from the host kit."""
    return _PortSpec("rectangular", origin, normal, x_direction, _real(a, "a", True), _real(b, "b", True),
                     triangles, modes)


def circular_port(origin, normal, x_direction, radius, triangles, modes):
    """A circular guide of the given radius about origin; modes (kind, m, n),
    m the azimuthal order (0 to 250), n >= 1 the root."""
    return _PortSpec("circular", origin, normal, x_direction, _real(radius, "radius", True), 0.0, triangles, modes)


def coaxial_port(origin, normal, x_direction, inner_radius, outer_radius, triangles, modes=(("TEM", 0, 0),)):
    """A coaxial guide about origin; it carries the TEM mode only."""
    return _PortSpec("coaxial", origin, normal, x_direction, _real(inner_radius, "inner_radius", True),
                     _real(outer_radius, "outer_radius", True), triangles, modes)


def _aperture(shape, mesh, origin, normal, x_direction, dim_a, dim_b, cells_a, cells_b, region):
    if mesh is None:
        mesh = (np.zeros((0, 3)), np.zeros((0, 3), dtype=np.int32), np.zeros(0, dtype=np.int32))
    nodes, triangles, regions = _plain(*mesh)
    out = _core.append_aperture(shape, nodes, triangles, regions, _vector(origin, "origin"),
                                _vector(normal, "normal"), _vector(x_direction, "x_direction"), dim_a, dim_b,
                                cells_a, cells_b, _integer(region, "region"))
    return out[0], out[1], out[2], range(out[3], out[4] + 1)


def rectangular_aperture(origin, normal, x_direction, a, b, cells_a, cells_b, region=1, mesh=None):
    """Appends the rectangle [0, a] x [0, b] of the port frame, cells_a by
    cells_b cells of two triangles, normals along `normal`, to mesh =
    (nodes, triangles, regions) (default: none). Returns the new (nodes,
    triangles, regions) and the range of the new triangles."""
    return _aperture("rectangular", mesh, origin, normal, x_direction, _real(a, "a", True), _real(b, "b", True),
                     _integer(cells_a, "cells_a", 1), _integer(cells_b, "cells_b", 1), region)


def circular_aperture(origin, normal, x_direction, radius, rings, region=1, mesh=None):
    """Appends a disc of `rings` rings (6 rings**2 triangles) about origin;
    returns as rectangular_aperture."""
    return _aperture("circular", mesh, origin, normal, x_direction, _real(radius, "radius", True), 0.0,
                     _integer(rings, "rings", 1), 0, region)


def coaxial_aperture(origin, normal, x_direction, inner_radius, outer_radius, rings, sectors, region=1, mesh=None):
    """Appends an annulus of `rings` rings and `sectors` sectors (2 rings
    sectors triangles); returns as rectangular_aperture."""
    return _aperture("coaxial", mesh, origin, normal, x_direction, _real(inner_radius, "inner_radius", True),
                     _real(outer_radius, "outer_radius", True), _integer(rings, "rings", 1),
                     _integer(sectors, "sectors", 3), region)


class Ports:
    """The wave ports of a mesh, built into the library's port records with
    their mode tables. Port functions are every mode of every port, port by
    port: `functions` lists (port, mode, kind, m, n) of each."""

    def __init__(self, mesh, ports):
        self.mesh = _mesh(mesh)
        ports = list(ports)
        for p in ports:
            if not isinstance(p, _PortSpec):
                raise TypeError("ports: expected ports made by rectangular_port, circular_port or coaxial_port")
        self._core = _core.Ports(mesh._core, [p._core for p in ports])
        self.ports = ports
        self.functions = self._core.functions

    def __len__(self):
        return len(self.functions)

    def modes(self, port):
        """Kind, indices, cut-off wavenumber kc and amplitude of every mode of a port."""
        return self._core.modes(_integer(port, "port"))

    def setup(self, rules=None, revision="3.0"):
        """Samples every mode of every port at the quadrature points of the
        port's triangles. One dict per port, arrays indexed (triangle of the
        port, point, mode, component):

          revision "3.0": "weighted_basis" (T, Q, M, 3): e x n times the
            point's weight and the triangle's area, Q = rules.far;
            "weighted_div" (T, Q, M): its divergence, likewise weighted;
          revision "3.1": "field" (T, Q, M, 3): (e x n) x n, Q = rules.near.
        """
        if revision not in ("3.0", "3.1"):
            raise ValueError(f"revision: expected \"3.0\" or \"3.1\", got {revision!r}")
        raw = self._core.setup(_rules(rules)._core, revision)
        return [{name: np.stack(arrays) if arrays else np.zeros((0,)) for name, arrays in port.items()}
                for port in raw]

    def assemble(self, operator, k, rules=None, rows=None, cols=None, testing="rwg", region=1, threads=0):
        """The block between RWG functions and port functions, complex128:

          testing "rwg": Z[i, j] = entry(RWG rows[i], port function cols[j]),
            operator "L", "K" or "N";
          testing "port": Z[i, j] = N entry(port function rows[i], RWG cols[j]).

        The L entries are plain product quadratures: for an RWG function
        with a triangle on the port they are not finite when the rules
        place a point of the testing and of the source triangle at the same
        place (far == far_source); choose different far and far_source.
        """
        operator = _operator_name(operator)
        if testing not in ("rwg", "port"):
            raise ValueError(f"testing: expected \"rwg\" or \"port\", got {testing!r}")
        port_testing = testing == "port"
        if port_testing and operator != "N":
            raise ValueError("testing \"port\": only the operator \"N\" is available")
        rwg, functions = self.mesh.unknowns, len(self.functions)
        rows = _selection(rows, "rows", functions if port_testing else rwg)
        cols = _selection(cols, "cols", rwg if port_testing else functions)
        return self._core.assemble(_rules(rules)._core, operator, _real(k, "k", True), _integer(region, "region"),
                                   rows, cols, port_testing, _threads(threads))

    def _function(self, index):
        index = _integer(index, "index")
        if not 0 <= index < len(self.functions):
            raise ValueError(f"index: port function {index} outside 0..{len(self.functions) - 1}")
        return index


def port_value(ports, index, points):
    """(P, 3) values of port function `index` at the points (of the port's
    plane): -(n x e_t) of its mode."""
    if not isinstance(ports, Ports):
        raise TypeError(f"ports: expected siekernels.Ports, got {type(ports).__name__}")
    return ports._core.values(ports._function(index), _real_array(points, "points", (None, 3)), False)


def port_divergence(ports, index, points):
    """(P,) surface divergence of port function `index` at the points."""
    if not isinstance(ports, Ports):
        raise TypeError(f"ports: expected siekernels.Ports, got {type(ports).__name__}")
    return ports._core.values(ports._function(index), _real_array(points, "points", (None, 3)), True)
