#include <cstdio>

int main()
{
    std::puts("NuvoPlayer v1.1.3 build 2976");
    return 0;
}
