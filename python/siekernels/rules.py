"""Quadrature rules of the entries."""
from . import _core
from ._checks import _integer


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
