#pragma once

#include <stdexcept>
#include <string>

namespace ombrel {

// The errors core raises for what the user cannot fix by retyping. Expected outcomes (a wrong PIN,
// no update) are values, not errors. Messages are short fixed English texts; only ui/ turns an error
// into an Indonesian message, and never shows this text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or document that is not what it claims to be: "Not a ombrel vault",
// "Unsupported key derivation algorithm", "Empty file", "No password column", ...
class FormatError : public Error {
public:
    using Error::Error;
};

// A sealed payload that does not authenticate under the key given: a wrong password and a damaged
// or altered file look alike.
class WrongPasswordException : public Error {
public:
    WrongPasswordException() : Error("Wrong password") {}
};

// The vault was locked (or opened by other means) while an operation waited, so the operation
// stopped and changed nothing: an unlock that a lock overtook ends locked, with what it derived wiped.
class InterruptedError : public Error {
public:
    InterruptedError() : Error("Interrupted by a lock") {}
};

// A file-system operation failed (missing file, no permission, disk full, ...).
class FileError : public Error {
public:
    using Error::Error;
};

// The vault file was sealed under another master password by another writer (changed on another
// computer): nothing was written over it. The open vault asks for the new file's password.
class RekeyedElsewhereError : public Error {
public:
    RekeyedElsewhereError() : Error("The vault's master password was changed elsewhere") {}
};

// An HTTP answer with a status other than 200: the message is "HTTP " and the status.
class HttpError : public Error {
public:
    explicit HttpError(int status) : Error("HTTP " + std::to_string(status)), m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// The network failed before an HTTP status arrived: no connection, TLS failure, time-out.
class NetworkError : public Error {
public:
    using Error::Error;
};

} // namespace ombrel
