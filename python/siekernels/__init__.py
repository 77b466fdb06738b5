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

Fields and currents are phasors of the time factor e^{j omega t} (a wave
travelling along d varies as e^{-j k d.r}); k is the real wavenumber of the
medium, 2 pi f / c in free space. SI units throughout (m, A/m, V/m, ohm).
"""

from ._version import __version__
from .basis import rwg_divergence, rwg_value
from .dual import DualFunctions
from .farfield import bistatic_rcs
from .fills import FREE_SPACE_IMPEDANCE, assemble, plane_wave
from .mesh import Mesh, icosphere, plate_grid, read_gmsh, two_triangles
from .ports import (Ports, circular_aperture, circular_port, coaxial_aperture, coaxial_port, port_divergence,
                    port_value, rectangular_aperture, rectangular_port)
from .rules import Rules, triangle_rule

__all__ = [
    "__version__", "FREE_SPACE_IMPEDANCE", "bistatic_rcs", "DualFunctions", "Mesh", "Rules", "Ports", "assemble", "plane_wave", "rwg_value",
    "rwg_divergence", "port_value", "port_divergence", "read_gmsh", "icosphere", "plate_grid",
    "two_triangles", "triangle_rule", "rectangular_port", "circular_port", "coaxial_port",
    "rectangular_aperture", "circular_aperture", "coaxial_aperture",
]
