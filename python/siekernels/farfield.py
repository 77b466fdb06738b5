"""Far field of solved currents: the bistatic RCS, by the solver layer's
far-field integration (the one sie-scatter uses)."""
import numpy as np

from . import _core
from ._checks import _integer, _real, _real_array, _wavenumber
from .fills import FREE_SPACE_IMPEDANCE
from .mesh import _mesh


def _coefficients(value, name, count):
    a = np.asarray(value)
    if a.dtype == object or a.dtype.kind not in "fiuc":
        raise TypeError(f"{name}: expected numbers, got an array of {a.dtype}")
    if a.shape != (count,):
        raise ValueError(f"{name}: expected shape ({count},), got {a.shape}")
    a = np.asfortranarray(a, dtype=np.complex128)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name}: expected finite values")
    return a


def _angles(value, name):
    return _real_array(value, name, (None,) * np.ndim(value))


def bistatic_rcs(mesh, j, k, theta, phi, m=None, eta=FREE_SPACE_IMPEDANCE, points=13):
    """Bistatic RCS (sigma_theta, sigma_phi) in m^2 of solved currents
    towards the directions (theta, phi) in degrees (physics convention;
    broadcast against each other), for an incident wave of unit amplitude.

    j: RWG coefficients of the electric current J = sum j_n f_n (A/m);
    m: those of the magnetic current M = eta sum m_n f_n, or None. k, eta:
    wavenumber and wave impedance of the medium the field radiates into.
    points: triangle rule of the integration. With the time factor
    e^{j omega t}, the far field is E = F e^{-j k r} / r,
      F = -j k eta / (4 pi) [N_t - r^ x L / eta],  N = int J e^{j k r^.r'} dS',
    and sigma_p = 4 pi |p^ . F|^2.
    """
    mesh = _mesh(mesh)
    j = _coefficients(j, "j", mesh.unknowns)
    m = np.zeros(0, np.complex128) if m is None else _coefficients(m, "m", mesh.unknowns)
    k = _wavenumber(k)
    eta = _real(eta, "eta", positive=True)
    points = _integer(points, "points", minimum=1)
    theta, phi = np.broadcast_arrays(_angles(theta, "theta"), _angles(phi, "phi"))
    shape = theta.shape
    directions = np.ascontiguousarray(np.stack([theta.ravel(), phi.ravel()], axis=-1))
    sigma = _core.bistatic_rcs(mesh._core, j, m, k, eta, points, directions)
    return sigma[:, 0].reshape(shape), sigma[:, 1].reshape(shape)
