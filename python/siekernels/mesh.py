"""Triangle meshes: the host kit's records of a mesh and its RWG functions,
the Gmsh reader and the mesh generators."""
import numpy as np

from . import _core
from ._checks import _int_array, _integer, _real, _real_array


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


def _mesh(mesh):
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected siekernels.Mesh, got {type(mesh).__name__}")
    return mesh
