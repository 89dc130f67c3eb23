#include "cli/arguments.h"

#include "cli/cli_error.h"

namespace ombrel::cli {

GlobalOptions parseGlobalOptions(const QStringList& args)
{
    GlobalOptions options;
    qsizetype i = 0;
    for (; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--password-stdin") {
            options.passwordStdin = true;
        } else if (arg == u"--version") {
            options.version = true;
        } else if (arg == u"--help" || arg == u"-h") {
            options.help = true;
        } else if (arg == u"--data-dir" || arg.startsWith(u"--data-dir=")) {
            QString dir;
            if (arg == u"--data-dir") {
                if (i + 1 >= args.size())
                    throw usageError(QStringLiteral("--data-dir needs a directory"));
                dir = args[++i];
            } else {
                dir = arg.mid(qsizetype(sizeof("--data-dir=") - 1));
            }
            if (dir.isEmpty())
                throw usageError(QStringLiteral("--data-dir needs a directory"));
            options.dataDir = dir;
        } else if (arg.startsWith(u'-')) {
            throw usageError(QStringLiteral("unknown option %1 (see --help)").arg(arg));
        } else {
            break;
        }
    }
    if (i < args.size()) {
        options.command = args[i];
        options.commandArgs = args.mid(i + 1);
    } else if (!options.version && !options.help) {
        throw usageError(QStringLiteral("no command given (see --help)"));
    }
    return options;
}

std::optional<QString> CommandArgs::value(const QString& option) const
{
    const auto it = values.constFind(option);
    if (it == values.constEnd())
        return std::nullopt;
    return *it;
}

CommandArgs parseCommandArgs(const QString& command, const QStringList& args, const CommandSyntax& syntax)
{
    CommandArgs parsed;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (optionsEnded || !arg.startsWith(u"--")) {
            // A lone "-" and negative-looking words such as "-x" are refused, not taken as operands:
            // they are almost always a mistyped option. "--" lets them through.
            if (!optionsEnded && arg.startsWith(u'-') && arg != u"-")
                throw usageError(QStringLiteral("%1: unknown option %2").arg(command, arg));
            parsed.operands.append(arg);
            continue;
        }
        if (arg == u"--") {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = arg.indexOf(u'=');
        const QString name = equals < 0 ? arg : arg.left(equals);
        if (syntax.flags.contains(name)) {
            if (equals >= 0)
                throw usageError(QStringLiteral("%1: %2 takes no value").arg(command, name));
            parsed.flags.insert(name);
        } else if (syntax.valueOptions.contains(name)) {
            QString value;
            if (equals >= 0) {
                value = arg.mid(equals + 1);
            } else {
                if (i + 1 >= args.size())
                    throw usageError(QStringLiteral("%1: %2 needs a value").arg(command, name));
                value = args[++i];
            }
            if (parsed.values.contains(name))
                throw usageError(QStringLiteral("%1: %2 given twice").arg(command, name));
            parsed.values.insert(name, value);
        } else {
            throw usageError(QStringLiteral("%1: unknown option %2").arg(command, name));
        }
    }
    if (parsed.operands.size() < syntax.minOperands)
        throw usageError(QStringLiteral("%1: missing argument (see --help)").arg(command));
    if (parsed.operands.size() > syntax.maxOperands)
        throw usageError(
            QStringLiteral("%1: unexpected argument %2").arg(command, parsed.operands[syntax.maxOperands]));
    return parsed;
}

int parseIntOption(const QString& option, const QString& text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < min || value > max || text.startsWith(u'+') || text.trimmed() != text)
        throw usageError(QStringLiteral("%1 must be a whole number from %2 to %3").arg(option).arg(min).arg(max));
    return value;
}

} // namespace ombrel::cli
