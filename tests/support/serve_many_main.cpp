// Serves one file over HTTP on loopback at many addresses, for the scale
// benchmarks: as a proxy, at PREFIX + i + ".flv" for every i below COUNT.
// Prints the port, then serves until standard input closes.
#include "support/http_test_server.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: serve_many FILE COUNT ADDRESS-PREFIX\n");
        return 2;
    }
    kavio::test::HttpTestServer server;
    const long count = std::atol(argv[2]);
    for (long i = 0; i < count; ++i)
        server.RouteFile(argv[3] + std::to_string(i) + ".flv", argv[1]);
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
