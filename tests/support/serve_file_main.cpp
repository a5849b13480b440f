// Serves one file over HTTP on loopback, for the download benchmarks and the
// end-to-end test: at the path /NAME and, as a proxy, at the given address
// ("*": at every address), optionally at a limited rate (MiB a second, each
// answer). Prints the port, then serves until standard input closes.
#include "support/http_test_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: serve_file FILE ADDRESS-FOR-PROXY [MIB-PER-SECOND]\n");
        return 2;
    }
    kavio::test::HttpTestServer server;
    const std::string file = argv[1];
    const std::string name = file.substr(file.find_last_of('/') + 1);
    if (argc == 4) {
        // Read into memory and sent at the given pace.
        std::ifstream in(file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        kavio::test::Reply reply = kavio::test::Reply::Ok(std::move(body));
        reply.bytesPerSecond = std::atoll(argv[3]) * 1024 * 1024;
        server.Route("/" + name, reply);
        server.Route(argv[2], reply);
    } else {
        server.RouteFile("/" + name, file);
        server.RouteFile(argv[2], file);
    }
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
