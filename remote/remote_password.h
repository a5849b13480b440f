#pragma once

#include <QString>

namespace kavio {

// The remote's password is never kept: only a salted, slow hash of it, in
// the settings ("pbkdf2-sha256$ROUNDS$SALT$HASH", salt and hash in
// base64), so that a settings file read by someone else gives the password
// away only at the cost of a search per guess.

// A new hash of the password, with a salt of its own.
QString HashPassword(const QString &password);
// True when the password is the one the stored hash was made of. A stored
// text that is no such hash matches nothing.
bool PasswordMatches(const QString &password, const QString &stored);
// True for a text HashPassword could have made.
bool IsPasswordHash(const QString &stored);

// The hash of the password in the first line of the file (without its line
// ending). The file must be the user's own plain file that no one else may
// read or write, else it is refused: a password others can read protects
// nothing. Throws KavioError in plain words.
QString HashOfPasswordFile(const QString &path);

}  // namespace kavio
