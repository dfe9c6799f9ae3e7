#include <cstdio>

int main() {
    std::fputs("corvane: the command line is not built yet\n", stderr);
    return 1;
}
