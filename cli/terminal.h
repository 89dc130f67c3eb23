#pragma once

#include <QString>

#include <optional>

namespace ombrel::cli {

// Keeps secrets out of core files: no core dump, and no ptrace attach by other processes of the
// same user. Call first thing in main.
void disableCoreDumps();

// Whether the file descriptor is a terminal.
[[nodiscard]] bool isTerminal(int fd);

// Where secrets come from: the lines of standard input (one secret per line, read as needed), or a
// prompt on the controlling terminal with echo switched off. Not thread-safe; main thread only.
class SecretInput {
public:
    explicit SecretInput(bool fromStdin) : m_fromStdin(fromStdin) {}

    [[nodiscard]] bool fromStdin() const { return m_fromStdin; }

    // The next secret. From standard input: the next line without its line end ("\n" or "\r\n"),
    // which must be UTF-8; end of input is a usage error. From the terminal: prompt is written to
    // the terminal, the typed line is read without echo; no terminal is a usage error.
    [[nodiscard]] QString read(const QString& prompt);

    // Reads a new secret: one stdin line, or on the terminal twice (the second time with
    // repeatPrompt), refusing two different entries (usage error).
    [[nodiscard]] QString readNew(const QString& prompt, const QString& repeatPrompt);

    // The next line of standard input, or nothing at its end. Throws CliError (usage) for text
    // that is not UTF-8 or a line longer than kMaxLineBytes.
    [[nodiscard]] static std::optional<QString> readStdinLine();

    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

private:
    bool m_fromStdin;
};

} // namespace ombrel::cli
