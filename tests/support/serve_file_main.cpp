// Serves one file over HTTP on loopback, for the download benchmark: at the
// path /NAME and, as a proxy, at any address ending in /NAME. Prints the port,
// then serves until standard input closes.
#include "support/http_test_server.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: serve_file FILE ADDRESS-FOR-PROXY\n");
        return 2;
    }
    kavio::test::HttpTestServer server;
    const std::string file = argv[1];
    const std::string name = file.substr(file.find_last_of('/') + 1);
    server.RouteFile("/" + name, file);
    server.RouteFile(argv[2], file);
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
