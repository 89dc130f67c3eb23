#pragma once

#include <QString>

#include <stdexcept>

namespace ombrel::cli {

// The program's exit statuses.
enum ExitCode : int {
    kExitOk = 0,
    kExitWrongPassword = 1,
    kExitUsage = 2,
    kExitBadFile = 3, // unreadable or invalid vault or input file, or a file that cannot be written
    kExitNetwork = 4,
    kExitNoEntry = 5, // no such entry, or more than one
};

// A failure the command reports itself: its exit status and the one line for standard error.
class CliError : public std::runtime_error {
public:
    CliError(int exitCode, const QString& message) : std::runtime_error(message.toStdString()), m_exitCode(exitCode) {}
    [[nodiscard]] int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

[[nodiscard]] inline CliError usageError(const QString& message)
{
    return CliError(kExitUsage, message);
}

} // namespace ombrel::cli
