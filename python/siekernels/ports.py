"""Wave ports: port descriptions with their modes, aperture meshes, the port
records with the set-up's samples, RWG-port blocks and port function values."""
import numpy as np

from . import _core
from ._checks import _integer, _operator_name, _real, _real_array, _selection, _threads, _vector, _wavenumber
from .mesh import _mesh, _plain
from .rules import _rules


class _PortSpec:
    """One port before it is built into records: made by rectangular_port,
    circular_port or coaxial_port."""

    def __init__(self, shape, origin, normal, x_direction, dim_a, dim_b, triangles, modes):
        if not isinstance(triangles, range):
            raise TypeError(f"triangles: expected a range of triangles, got {type(triangles).__name__}")
        if triangles.step != 1:
            raise ValueError("triangles: expected a range with step 1")
        first, last = _integer(triangles.start, "triangles"), _integer(triangles.stop - 1, "triangles")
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
        rules = _rules(rules)
        raw = self._core.setup(rules._core, revision)
        points = rules.far if revision == "3.0" else rules.near

        def stacked(arrays, description, vector):
            if arrays:
                return np.stack(arrays)
            return np.zeros((0, points, len(description.modes)) + ((3,) if vector else ()))

        return [{name: stacked(arrays, description, name != "weighted_div") for name, arrays in port.items()}
                for port, description in zip(raw, self.ports)]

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
        return self._core.assemble(_rules(rules)._core, operator, _wavenumber(k), _integer(region, "region"),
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
