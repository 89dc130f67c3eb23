#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ombrel::cli {

// What precedes the command: `[--data-dir DIR] [--password-stdin] [--version] [--help] COMMAND [ARGS]`.
struct GlobalOptions {
    std::optional<QString> dataDir;
    bool passwordStdin = false;
    bool version = false;
    bool help = false;
    QString command; // empty when only --version or --help was given
    QStringList commandArgs;
};

// Parses the arguments after the program name. Throws CliError (usage) for an unknown option, a
// missing option value or no command at all.
[[nodiscard]] GlobalOptions parseGlobalOptions(const QStringList& args);

// The options and operands one command accepts.
struct CommandSyntax {
    QStringList flags;        // "--reveal"
    QStringList valueOptions; // "--title" (given as "--title VALUE" or "--title=VALUE")
    int minOperands = 0;
    int maxOperands = 0;
};

// The parsed arguments of one command. "--" ends the options; later words are operands even when
// they start with "-".
struct CommandArgs {
    QSet<QString> flags;
    QHash<QString, QString> values;
    QStringList operands;

    [[nodiscard]] bool has(const QString& flag) const { return flags.contains(flag); }
    [[nodiscard]] std::optional<QString> value(const QString& option) const;
};

// Throws CliError (usage) for an unknown option, a flag given a value, a missing or repeated value,
// or the wrong number of operands. `command` names the command in the messages.
[[nodiscard]] CommandArgs parseCommandArgs(const QString& command, const QStringList& args,
                                           const CommandSyntax& syntax);

// A whole decimal number within [min, max] given to an option; throws CliError (usage) otherwise.
[[nodiscard]] int parseIntOption(const QString& option, const QString& text, int min, int max);

} // namespace ombrel::cli
