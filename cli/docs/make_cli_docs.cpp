// Writes the manual page ombrel-cli(1) and the bash and zsh completions of ombrel-cli from the same
// table that `ombrel-cli --help` prints (cli/usage.cpp).
// Usage: make_cli_docs man|bash|zsh OUT [VERSION]

#include "cli/usage.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

using ombrel::cli::usage;
using ombrel::cli::UsageItem;

namespace {

// The options a synopsis names, each with whether it takes a value ("--title T", "--format csv|json": yes).
struct OptionWord {
    QString name;
    bool takesValue;
};

QList<OptionWord> optionsOf(const char* synopsis)
{
    QList<OptionWord> options;
    static const QRegularExpression option(QStringLiteral("(--[a-z-]+)( [A-Z]+| [a-z]+(?:\\|[a-z]+)+)?"));
    for (auto it = option.globalMatch(QLatin1String(synopsis)); it.hasNext();) {
        const auto match = it.next();
        options.append({match.captured(1), match.hasCaptured(2)});
    }
    return options;
}

// The operand a command takes first ("FILE", "ENTRY", "QUERY"), or an empty string.
QString operandOf(const UsageItem& command)
{
    static const QRegularExpression operand(QStringLiteral("^\\[?([A-Z]+)\\]?(?: |$)"));
    return operand.match(QLatin1String(command.synopsis)).captured(1);
}

bool takesFile(const UsageItem& command)
{
    return operandOf(command) == u"FILE";
}

// Text for roff: backslashes escaped, hyphens of options unambiguous, no line taken for a request.
QString roff(QString text)
{
    text.replace(u'\\', QStringLiteral("\\e"));
    static const QRegularExpression optionDash(QStringLiteral("(?<![A-Za-z0-9])-"));
    text.replace(optionDash, QStringLiteral("\\-"));
    text.replace(u'\n', u' ');
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// "OPTION text" lines, the first word bold.
QString taggedLines(const char* lines)
{
    QString out;
    for (const QString& line : QString::fromLatin1(lines).split(u'\n')) {
        out += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(line.section(u' ', 0, 0)), roff(line.section(u' ', 1)));
    }
    return out;
}

// A summary as a sentence of the manual page, followed by its details.
QString manText(const UsageItem& item)
{
    QString text = QString::fromLatin1(item.summary).replace(u'\n', u' ');
    text[0] = text[0].toUpper();
    text += u'.';
    if (item.details)
        text += u' ' + QLatin1String(item.details);
    return roff(text);
}

QString manPage(const QString& version)
{
    const auto& u = usage();
    QString out = QStringLiteral(".TH OMBREL-CLI 1 \"\" \"ombrel %1\" \"User Commands\"\n").arg(version);
    out += QStringLiteral(".nh\n.ad l\n");
    out += QStringLiteral(".SH NAME\nombrel-cli \\- command-line companion of the ombrel password manager\n");
    out += QStringLiteral(".SH SYNOPSIS\n.B ombrel\\-cli\n%1\n")
               .arg(roff(QString::fromLatin1(u.synopsis).section(u' ', 1)));
    out += QStringLiteral(".SH DESCRIPTION\n%1\n.PP\n%2\n")
               .arg(roff(QLatin1String(u.description)), roff(QLatin1String(u.notes)));
    out += QStringLiteral(".SH OPTIONS\n");
    for (const UsageItem& option : u.globalOptions) {
        out += QStringLiteral(".TP\n.BR %1").arg(roff(QLatin1String(option.name)));
        if (*option.synopsis)
            out += QStringLiteral(" \" \"\\fI%1\\fR").arg(roff(QLatin1String(option.synopsis)));
        out += QStringLiteral("\n%1\n").arg(manText(option));
    }
    out += QStringLiteral(".SH COMMANDS\n");
    for (const UsageItem& command : u.commands) {
        out += QStringLiteral(".TP\n.B %1 %2\n%3\n")
                   .arg(roff(QLatin1String(command.name)), roff(QLatin1String(command.synopsis)), manText(command));
    }
    out += QStringLiteral(".PP\n%1\n").arg(roff(QLatin1String(u.entryNote)));
    out += QStringLiteral(".SH \"EXIT STATUS\"\n") + taggedLines(u.exitStatus);
    out += QStringLiteral(".SH ENVIRONMENT\n") + taggedLines(u.environment);
    out += QStringLiteral(".SH FILES\n") + taggedLines(u.files);
    out += QStringLiteral(".SH EXAMPLES\n");
    for (const auto& example : u.examples) {
        out += QStringLiteral(".PP\n%1\n.PP\n.RS 4\n.EX\n").arg(roff(QLatin1String(example.description)));
        for (const QString& line : QString::fromLatin1(example.commands).split(u'\n'))
            out += roff(line) + u'\n';
        out += QStringLiteral(".EE\n.RE\n");
    }
    out += QStringLiteral(".SH \"SEE ALSO\"\n");
    QStringList pages;
    for (const QString& page : QString::fromLatin1(u.seeAlso).split(QStringLiteral(", "))) {
        const qsizetype paren = page.indexOf(u'(');
        pages.append(QStringLiteral(".BR %1 %2").arg(roff(page.left(paren)), page.mid(paren)));
    }
    out += pages.join(QStringLiteral(" ,\n")) + u'\n';
    return out;
}

QString bashCompletion()
{
    const auto& u = usage();
    QStringList commands, globals, valued;
    for (const UsageItem& option : u.globalOptions)
        globals.append(QLatin1String(option.name));
    QString cases;
    for (const UsageItem& command : u.commands) {
        commands.append(QLatin1String(command.name));
        QStringList words;
        for (const OptionWord& option : optionsOf(command.synopsis)) {
            words.append(option.name);
            if (option.takesValue && !valued.contains(option.name))
                valued.append(option.name);
        }
        cases += QStringLiteral("        %1) opts=\"%2\"; files=%3 ;;\n")
                     .arg(QLatin1String(command.name), words.join(u' '),
                          takesFile(command) ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return QStringLiteral(R"(# bash completion for ombrel-cli
_ombrel_cli()
{
    local cur prev word command="" i opts="" files=0
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --data-dir) ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done
    if [[ -z $command ]]; then
        case $prev in
            --data-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        esac
        COMPREPLY=($(compgen -W "%1 %2" -- "$cur"))
        return
    fi
    case $prev in
        %3) COMPREPLY=(); return ;;
    esac
    case $command in
%4        *) return ;;
    esac
    if [[ $cur == -* || $files == 0 ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _ombrel_cli ombrel-cli
)")
        .arg(globals.join(u' '), commands.join(u' '), valued.join(u'|'), cases);
}

// A word in zsh's single quotes; a quote inside is closed, escaped and reopened.
QString zshQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// A description inside an _arguments spec, where brackets and colons have a meaning.
QString zshDescription(QString text)
{
    text.replace(u'\n', u' ');
    for (const char16_t special : {u'\\', u'[', u']', u':'})
        text.replace(QChar(special), QStringLiteral("\\") + QChar(special));
    return text;
}

QString zshCompletion()
{
    const auto& u = usage();
    QString globals, commands, cases;
    for (const UsageItem& option : u.globalOptions) {
        const QString name = QLatin1String(option.name);
        const QString summary = zshDescription(QLatin1String(option.summary));
        if (*option.synopsis)
            globals +=
                QStringLiteral("        %1 \\\n")
                    .arg(zshQuoted(name + QStringLiteral("=[") + summary + QStringLiteral("]:directory:_directories")));
        else
            globals += QStringLiteral("        %1 \\\n").arg(zshQuoted(name + u'[' + summary + u']'));
    }
    for (const UsageItem& command : u.commands) {
        const QString summary = QString::fromLatin1(command.summary).replace(u'\n', u' ');
        commands += QStringLiteral("        %1\n").arg(zshQuoted(QLatin1String(command.name) + u':' + summary));
        QStringList specs;
        for (const OptionWord& option : optionsOf(command.synopsis))
            specs.append(zshQuoted(option.takesValue ? option.name + QStringLiteral("=:value:") : option.name));
        if (takesFile(command))
            specs.append(zshQuoted(QStringLiteral("1:file:_files")));
        else if (!operandOf(command).isEmpty())
            specs.append(zshQuoted(QStringLiteral("1:") + operandOf(command).toLower() + QStringLiteral(": ")));
        const QString run = specs.isEmpty() ? QStringLiteral("_message 'no more arguments'")
                                            : QStringLiteral("_arguments -s ") + specs.join(u' ');
        cases += QStringLiteral("                (%1) %2 && ret=0 ;;\n").arg(QLatin1String(command.name), run);
    }
    return QStringLiteral(R"(#compdef ombrel-cli
# zsh completion for ombrel-cli

_ombrel-cli() {
    local curcontext=$curcontext state line ret=1
    local -a commands
    commands=(
%1    )
    _arguments -C \
%2        '1:command:->command' \
        '*::argument:->argument' && ret=0
    case $state in
        (command) _describe -t commands 'ombrel-cli command' commands && ret=0 ;;
        (argument)
            case $line[1] in
%3            esac ;;
    esac
    return ret
}

_ombrel-cli "$@"
)")
        .arg(commands, globals, cases);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s man|bash|zsh OUT [VERSION]\n", argv[0]);
        return 2;
    }
    const QByteArray kind(argv[1]);
    QString text;
    if (kind == "man")
        text = manPage(QString::fromLatin1(argc > 3 ? argv[3] : ""));
    else if (kind == "bash")
        text = bashCompletion();
    else if (kind == "zsh")
        text = zshCompletion();
    else {
        std::fprintf(stderr, "unknown kind %s\n", argv[1]);
        return 2;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.toUtf8()) < 0 || !out.flush()) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
