// Local services for the demo and the tests (placeholder until the services land).
#include <cstdio>
int main() { std::puts("devservices: not built yet"); return 1; }
