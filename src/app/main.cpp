// Entry point of the launcher (the window comes with the application shell).
#include "app/single_instance.h"

#include <cstdio>

int main() {
    if (SINGLE_INSTANCE::isAnotherInstanceRunning()) return 1;
    std::puts("launcher: the window is not built yet");
    return 0;
}
