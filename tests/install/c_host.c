/* A host written in C: builds one triangle by hand and evaluates an RWG
 * function at the midpoint of its edge through the installed library. */
#include <siekernels/siekernels.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    /* Nodes (node, component), column-major: x of all nodes, then y, then z. */
    double nodes[4 * 3] = {0, 1, 0.5, 0.5, 0, 0, 0.8, -0.8, 0, 0, 0, 0};
    double lengths[1] = {1.0};
    static MESH_DATA mesh;
    static TRIANGLE triangles[2];
    memset(&mesh, 0, sizeof mesh);
    mesh.nodes.base = nodes;
    mesh.nodes.rank = 2;
    mesh.nodes.dim[0].extent = 4;
    mesh.nodes.dim[0].stride = 8;
    mesh.nodes.dim[0].lower_bound = 1;
    mesh.nodes.dim[1].extent = 3;
    mesh.nodes.dim[1].stride = 32;
    mesh.nodes.dim[1].lower_bound = 1;
    triangles[0].area = 0.4;
    triangles[1].area = 0.4;
    mesh.triangles.base = triangles;
    mesh.triangles.rank = 1;
    mesh.triangles.dim[0].extent = 2;
    mesh.triangles.dim[0].stride = sizeof(TRIANGLE);
    mesh.triangles.dim[0].lower_bound = 1;
    mesh.edge_length.base = lengths;
    mesh.edge_length.rank = 1;
    mesh.edge_length.dim[0].extent = 1;
    mesh.edge_length.dim[0].stride = 8;
    mesh.edge_length.dim[0].lower_bound = 1;

    /* f = l/(2A) (r - p) on T+, p = node 3 = (0.5, 0.8, 0): (0, -1, 0) at (0.5, 0, 0). */
    int32_t edge = 1, sign = 1, tri = 1, vertex = 3;
    double r[3] = {0.5, 0.0, 0.0}, f[3] = {9, 9, 9}, div = 9;
    RWG_BF_VEC_S(&mesh, &edge, &sign, &tri, &vertex, r, f);
    RWG_BF_DIV_S(&mesh, &edge, &sign, &tri, &vertex, r, &div);
    if (f[0] != 0.0 || f[1] != -1.0 || f[2] != 0.0 || div != 2.5) {
        printf("unexpected: f = (%g, %g, %g), div = %g\n", f[0], f[1], f[2], div);
        return 1;
    }
    printf("installed library answers: f = (%g, %g, %g), div = %g\n", f[0], f[1], f[2], div);
    return 0;
}
