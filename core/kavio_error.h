#pragma once

#include <QString>

#include <stdexcept>

namespace kavio {

// The program's own failures that end one command: they reach the
// application-wide handler, which shows what() and lets the program go on.
class KavioError : public std::runtime_error {
public:
    explicit KavioError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace kavio
