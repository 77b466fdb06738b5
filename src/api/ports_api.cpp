// Port set-up entries.
#include "api/export.h"
#include "ports/port_setup.h"

// The spare argument is not read and only holds its place in the argument list; rule and ports are
// dereferenced.
SIE_EXPORT void READ_WAVE_PORT_3_0(const TRIANGLE* triangles, const void* /*spare*/, const QUAD_RULE* rule,
                                   WAVE_PORT_SET* ports) {
    sie::read_wave_port_3_0(triangles, *rule, *ports);
}

// Takes the same arguments as READ_WAVE_PORT_3_0 but runs a different set-up routine.
SIE_EXPORT void READ_WAVE_PORT_3_1(const TRIANGLE* triangles, const void* /*spare*/, const QUAD_RULE* rule,
                                   WAVE_PORT_SET* ports) {
    sie::read_wave_port_3_1(triangles, *rule, *ports);
}
