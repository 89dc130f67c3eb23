#pragma once

#include <QString>

#include <span>

namespace ombrel::cli {

// The command line's reference, kept in one table: `--help`, the manual page and the shell
// completions are all produced from it, so they cannot drift apart. A synopsis names options as
// "--name" and values as upper-case words ("--title T", "ENTRY"); "[a|b]" offers a or b.
struct UsageItem {
    const char* name;     // "ls", "--data-dir"
    const char* synopsis; // what follows the name: "[QUERY] [--favorites] [--json]", "DIR"
    const char* summary;  // one line of --help; a '\n' continues it on the next line
    const char* details;  // further text for the manual page, or nullptr
};

struct Usage {
    std::span<const UsageItem> globalOptions;
    std::span<const UsageItem> commands;
    const char* synopsis;    // the whole program's: "ombrel-cli [--data-dir DIR] ... COMMAND [ARGS]"
    const char* description; // what the program is for (manual page only)
    const char* notes;       // where the vault lies and how secrets are read
    const char* entryNote;   // what ENTRY means
    const char* exitStatus;  // one "N text" line per status
    const char* environment; // one "NAME text" line per variable
    const char* files;       // one "PATH text" line per file
};

[[nodiscard]] const Usage& usage();

// The text `ombrel-cli --help` prints.
[[nodiscard]] QString usageHelpText();

} // namespace ombrel::cli
