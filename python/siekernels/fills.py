"""Matrix blocks between RWG functions and plane-wave excitations."""
import numpy as np

from . import _core
from ._checks import _integer, _operator_name, _real, _selection, _threads, _unit, _vector, _wavenumber
from .mesh import _mesh
from .rules import _rules


#: Wave impedance of free space, mu0 c (ohm).
FREE_SPACE_IMPEDANCE = _core.FREE_SPACE_IMPEDANCE


def assemble(mesh, operator, k, rules=None, region=1, near_distance=None, rows=None, cols=None, threads=0):
    """The matrix block Z[i, j] = entry(rows[i], cols[j]) of an operator
    between RWG functions, complex128 of shape (len(rows), len(cols)) in
    column-major order.

    operator: "L" (electric-field type), "K" (magnetic-field type, with its
    identity term; region selects the side) or "N" (n x f; region selects
    the normal). k: real wavenumber. near_distance: triangle pairs whose
    centroids are closer are integrated as near pairs (default: twice the
    mean edge length). rows, cols: RWG functions, zero-based (default all).
    The kernels are those of the time factor e^{j omega t}: the Green
    function e^{-j k R} / (4 pi R).
    """
    mesh = _mesh(mesh)
    operator = _operator_name(operator)
    k = _wavenumber(k)
    rules = _rules(rules)
    near = 2.0 * mesh.mean_edge_length if near_distance is None else _real(near_distance, "near_distance")
    return _core.assemble(mesh._core, rules._core, operator, k, near, _integer(region, "region"),
                          _selection(rows, "rows", mesh.unknowns), _selection(cols, "cols", mesh.unknowns),
                          _threads(threads))


def plane_wave(mesh, k, direction, polarization, field="E", rules=None, eta=FREE_SPACE_IMPEDANCE, rows=None,
               threads=0):
    """Tested incident field of a plane wave E = polarization e^{-j k d.r}
    (d the unit direction of travel; time factor e^{j omega t}), one complex
    entry per RWG function:

      field "E": V_m = int f_m . E dS,
      field "H": V_m = int f_m . H dS, H = (d x E) / eta.
    """
    mesh = _mesh(mesh)
    k = _wavenumber(k)
    d = _unit(direction, "direction")
    pol = _vector(polarization, "polarization")
    if field not in ("E", "H"):
        raise ValueError(f"field: expected \"E\" or \"H\", got {field!r}")
    if field == "H":
        pol = np.cross(d, pol)
    return _core.plane_wave(mesh._core, _rules(rules)._core, k, d, pol, field, _real(eta, "eta", True),
                            _selection(rows, "rows", mesh.unknowns), _threads(threads))
