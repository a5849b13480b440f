// Serves a generated video body over HTTP on loopback at many addresses, for
// the scale benchmarks: as a proxy, at PREFIX + i + ".flv" for every i below
// COUNT, optionally at a limited rate per download. Prints the port, then
// serves until standard input closes. With --body it writes the body that
// every address gets to standard output instead, to check files against.
//
//   serve_many BYTES COUNT ADDRESS-PREFIX [KIB-PER-SECOND]
//   serve_many --body BYTES
#include "support/http_test_server.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--body") {
        const std::string body = kavio::test::GeneratedBody(std::atoll(argv[2]));
        std::fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: serve_many BYTES COUNT ADDRESS-PREFIX [KIB-PER-SECOND]\n"
                             "       serve_many --body BYTES\n");
        return 2;
    }
    kavio::test::HttpTestServer server;
    // The server would be remote in real use: it must not compete with
    // what is measured.
    server.SetNiceness(19);
    kavio::test::Reply reply = kavio::test::Reply::Generated(std::atoll(argv[1]));
    if (argc == 5)
        reply.bytesPerSecond = std::atoll(argv[4]) * 1024;
    const long count = std::atol(argv[2]);
    for (long i = 0; i < count; ++i)
        server.Route(argv[3] + std::to_string(i) + ".flv", reply);
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
