/* The public header compiles as C11 and gives the same layout there. */
#include "siekernels/siekernels.h"

int sie_c_sizeof_triangle(void) { return (int)sizeof(TRIANGLE); }
int sie_c_offset_edge_length(void) { return (int)offsetof(MESH_DATA, edge_length); }
int sie_c_offset_field_samples(void) { return (int)offsetof(WAVE_PORT, field_samples); }
