"""Values the README promises a ValueError for, which used to reach the
library: a region other than 1 or 2, ports sharing triangles, a port off
its triangles' plane or too small for them."""
import numpy as np
import pytest

import siekernels as sk

FRAME = dict(origin=[0, 0, 0], normal=[0, 0, 1], x_direction=[1, 0, 0])
*APERTURE, TRIANGLES = sk.rectangular_aperture(**FRAME, a=1.0, b=0.5, cells_a=2, cells_b=1)
MESH = sk.Mesh(*APERTURE)
TE10 = [("TE", 1, 0)]


def rect(triangles=TRIANGLES, a=1.0, b=0.5, **frame):
    return sk.rectangular_port(**{**FRAME, **frame}, a=a, b=b, triangles=triangles, modes=TE10)


@pytest.mark.parametrize("region", [0, 3, 7, -1])
def test_region_other_than_the_two_sides_is_refused(region):
    with pytest.raises(ValueError, match=f"region: expected 1 .* or 2 .*, got {region}"):
        sk.assemble(MESH, "K", 2.0, sk.Rules(), region=region)
    ports = sk.Ports(MESH, [rect()])
    with pytest.raises(ValueError, match="region: expected 1"):
        ports.assemble("K", 2.0, sk.Rules(), region=region)


@pytest.mark.parametrize("ports, message", [
    ([rect(range(0, 3)), rect(range(2, 4))], "ports 0 and 1: triangle ranges 0..2 and 2..3 overlap"),
    ([rect(origin=[0, 0, 0.01])], "port 0: triangle 0 lies -0.01 off the port's plane"),
    ([rect(normal=[0, 1, 1])], "off the port's plane"),
    ([rect(a=0.5)], "port 0: triangle .* reaches outside the port"),
    ([sk.circular_port(**FRAME, radius=0.2, triangles=TRIANGLES, modes=[("TE", 1, 1)])], "reaches outside the port"),
], ids=["overlap", "shifted", "tilted", "too narrow", "circle too small"])
def test_port_that_does_not_match_its_triangles_is_refused(ports, message):
    with pytest.raises(ValueError, match=message):
        sk.Ports(MESH, ports)


def test_matching_ports_are_accepted():
    assert len(sk.Ports(MESH, [rect(range(0, 2)), rect(range(2, 4))]).ports) == 2
    assert np.all(np.isfinite(sk.Ports(MESH, [rect()]).assemble("K", 2.0, sk.Rules(), region=2)))
