"""Argument checks of the package: wrong types raise TypeError, wrong shapes
and values ValueError, each naming the argument."""
import numbers
import operator as _operator

import numpy as np


_INT32 = np.iinfo(np.int32)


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


def _wavenumber(value, name="k"):
    """A real, positive wavenumber k = omega sqrt(mu eps) in 1/m. The
    library's kernels take real k (lossless media, time factor e^{j omega t}):
    a complex k of a lossy medium is refused by name rather than cut to its
    real part."""
    if isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real wavenumber, got the complex {complex(value)}; the kernels take "
                        "real k (lossless media), so a lossy medium's complex k cannot be used")
    return _real(value, name, positive=True)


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


def _operator_name(name):
    if not isinstance(name, str):
        raise TypeError(f"operator: expected \"L\", \"K\" or \"N\", got {type(name).__name__}")
    if name not in ("L", "K", "N"):
        raise ValueError(f"operator: expected \"L\", \"K\" or \"N\", got {name!r}")
    return name
