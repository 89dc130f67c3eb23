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

// One example of the manual page: what it does, then the command lines ('\n' between them).
struct UsageExample {
    const char* description;
    const char* commands;
};

struct Usage {
    std::span<const UsageItem> globalOptions;
    std::span<const UsageItem> commands;
    std::span<const UsageExample> examples;
    const char* synopsis;    // the whole program's: "ombrel-cli [--data-dir DIR] ... COMMAND [ARGS]"
    const char* description; // what the program is for (manual page only)
    const char* notes;       // where the vault lies and how secrets are read
    const char* entryNote;   // what ENTRY means
    const char* exitStatus;  // one "N text" line per status
    const char* environment; // one "NAME text" line per variable
    const char* files;       // one "PATH text" line per file
    const char* seeAlso;     // the related manual pages, "name(section), ..."
};

[[nodiscard]] const Usage& usage();

// The text `ombrel-cli --help` prints.
[[nodiscard]] QString usageHelpText();

// The command of that name, or nullptr.
[[nodiscard]] const UsageItem* commandUsage(const QString& name);

// The text `ombrel-cli help COMMAND` and `ombrel-cli COMMAND --help` print: the command's synopsis,
// what it does, and what ENTRY means when it takes one.
[[nodiscard]] QString commandHelpText(const UsageItem& command);

} // namespace ombrel::cli
