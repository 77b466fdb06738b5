"""The Buffa-Christiansen dual functions of a closed mesh and the MFIE
tested with them: sie-scatter's MFIE and CFIE rows, by the solver layer's
own code (solver/scatter/dual_testing.h)."""
import numpy as np

from . import _core
from ._checks import _real, _selection, _threads, _unit, _vector, _wavenumber
from .fills import FREE_SPACE_IMPEDANCE
from .mesh import _mesh
from .rules import _rules


class DualFunctions:
    """The dual functions b_m of a closed, consistently oriented mesh, one
    per RWG function f_m (on the barycentric refinement; n x b_m is
    curl-conforming), and the MFIE tested with them:

      R_mn = <b_m, n x f_n> + K(b_m, f_n),   V^M_m = -<b_m, H_inc>,

    so that sum_n R_mn j_n = V^M_m (n facing outwards; time factor
    e^{j omega t}). sie-scatter's CFIE with weight alpha is

      [alpha L - (1 - alpha) R] j = -alpha V^E / eta - (1 - alpha) V^M,

    L = assemble(mesh, "L", k, rules), V^E = plane_wave(mesh, k, d, e,
    "E", rules). An open surface raises ValueError.
    """

    def __init__(self, mesh, rules=None):
        self.mesh = _mesh(mesh)
        self.rules = _rules(rules)
        self._core = _core.DualFunctions(self.mesh._core, self.rules._core)

    def mfie(self, k, near_distance=None, rows=None, cols=None, threads=0):
        """The block R[i, j] = R(rows[i], cols[j]), complex128; near_distance
        as in assemble (default twice the mean edge length)."""
        k = _wavenumber(k)
        mesh = self.mesh
        near = 2.0 * mesh.mean_edge_length if near_distance is None else _real(near_distance, "near_distance")
        return self._core.mfie(self.rules._core, k, near, _selection(rows, "rows", mesh.unknowns),
                               _selection(cols, "cols", mesh.unknowns), _threads(threads))

    def mfie_excitation(self, k, direction, polarization, eta=FREE_SPACE_IMPEDANCE):
        """V^M_m = -<b_m, H_inc> of every RWG function for the plane wave
        E = polarization e^{-j k d.r}, H = (d x E) / eta."""
        k = _wavenumber(k)
        return self._core.mfie_excitation(self.rules._core, k, _unit(direction, "direction"),
                                          _vector(polarization, "polarization"), _real(eta, "eta", True))
