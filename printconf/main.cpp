// kvprintconf: shows and changes a printer model's stored default settings.
#include <cstdio>

int main() {
    std::fputs("kvprintconf: not built yet\n", stderr);
    return 1;
}
