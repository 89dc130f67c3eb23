#include "cli/usage.h"

#include <QStringList>

namespace ombrel::cli {

namespace {

constexpr UsageItem kGlobalOptions[] = {
    {"--data-dir", "DIR", "the directory holding the vault", nullptr},
    {"--password-stdin", "", "read secrets from standard input, one line each, the master password first",
     "Without it, secrets are asked for on the terminal without echo."},
    {"--version", "", "print the program's name and version", nullptr},
    {"--help", "", "print the commands and options", nullptr},
};

constexpr UsageItem kCommands[] = {
    {"init", "", "create a vault",
     "The master password must have at least 10 characters and be rated fair or better. An existing vault "
     "is never overwritten."},
    {"ls", "[QUERY] [--favorites] [--json]", "list entries, filtered by title, username or web address", nullptr},
    {"show", "ENTRY [--reveal] [--json] [--field password|username|url|notes|totp]",
     "show an entry; the password only with --reveal",
     "With --field, only that value and a line end are printed, for scripts (totp: the current code). The "
     "JSON form holds the one-time-password secret (\"totp\") only with --reveal."},
    {"add", "--title T [--username U] [--url U] [--notes N] [--favorite] [--generate] [--totp]",
     "add an entry (its password is read next, or generated)\nand print its id",
     "With --totp, the one-time-password secret (an otpauth://totp/ address or a Base32 key) is read after the "
     "password."},
    {"edit",
     "ENTRY [--title T] [--username U] [--url U] [--notes N] [--password|--generate] [--favorite|--no-favorite] "
     "[--totp]",
     "change an entry (--password reads the new one)",
     "--totp reads a new one-time-password secret after the password; an empty line removes it."},
    {"rm", "ENTRY", "delete an entry", nullptr},
    {"passwd", "", "change the master password",
     "The new password is read twice on a terminal, or once as the next line of standard input."},
    {"breach-check", "[--json]", "look the passwords up in known breaches",
     "Only the first five characters of each password's SHA-1 hash leave the machine."},
    {"update-check", "[--json]", "look for a newer version", nullptr},
    {"health", "[--json]", "the health report: weak, reused, old and breached passwords", nullptr},
    {"import", "FILE [--dry-run] [--json]", "import the new logins of a CSV export or Bitwarden's JSON export",
     "Reads the CSV exports of browsers and password managers (one-time-password columns included) and "
     "Bitwarden's unencrypted JSON export; an encrypted one is refused. Logins the vault already holds are "
     "skipped; --dry-run only shows what would be imported."},
    {"export", "--format csv|json FILE [--force]", "write every entry to FILE, unencrypted",
     "CSV has the columns name, url, username, password, note and totp, which ombrel, Bitwarden (as a Chrome "
     "export) and Chrome import; JSON holds every entry as the vault stores it, with its password history. "
     "The file is created with mode 0600 and holds every secret in plain text: delete it once it is used. An "
     "existing FILE is replaced only with --force."},
    {"totp", "ENTRY [--json]", "print the entry's current one-time code",
     "JSON: {\"code\",\"secondsLeft\"}. An entry without a one-time-password secret exits with status 5."},
    {"clip", "ENTRY [--field password|username|url|notes|totp]", "copy a field (default the password) to the clipboard",
     "The copy is marked as a secret for clipboard histories and goes to the clipboard only, never to the "
     "middle-click selection. The command stays until the copy is cleared after 30 seconds, unless something "
     "else was copied meanwhile (then it ends at once); Ctrl+C clears it at once. Needs a graphical session."},
    {"generate", "[--length N] [--no-upper] [--no-digits] [--no-symbols] [--count N]",
     "random passwords (length 8 to 1024, default 20)", "No vault is needed."},
    {"passphrase", "[--words N] [--count N]", "passphrases (3 to 100 words, default 5)", "No vault is needed."},
    {"strength", "[--json]", "rate the password on the first line of standard input", "No vault is needed."},
    {"help", "[COMMAND]", "print the usage of one command, or of all", nullptr},
};

constexpr UsageExample kExamples[] = {
    {"Create a vault, then add a login with a generated password:",
     "ombrel-cli init\nombrel-cli add --title GitHub --username budi --url https://github.com --generate"},
    {"Find entries and show one, its password included:", "ombrel-cli ls git\nombrel-cli show GitHub --reveal"},
    {"Use one password in a script (the master password is asked for on the terminal):",
     "token=$(ombrel-cli show GitHub --field password)"},
    {"Copy the password to the clipboard for 30 seconds:", "ombrel-cli clip GitHub"},
    {"Print the current one-time code:", "ombrel-cli totp GitHub"},
    {"Import a browser's export, looking first:",
     "ombrel-cli import passwords.csv --dry-run\nombrel-cli import passwords.csv"},
    {"Export everything for another password manager:", "ombrel-cli export --format csv ombrel.csv"},
    {"Check the vault's health and look the passwords up in known breaches:",
     "ombrel-cli health\nombrel-cli breach-check"},
};

constexpr Usage kUsage{
    .globalOptions = kGlobalOptions,
    .commands = kCommands,
    .examples = kExamples,
    .synopsis = "ombrel-cli [--data-dir DIR] [--password-stdin] COMMAND [ARGS]",
    .description = "ombrel-cli works on the same vault as the ombrel window: it lists, shows, adds, edits and "
                   "deletes entries, changes the master password, generates passwords and passphrases, rates "
                   "strength, reports the vault's health, checks for breaches, imports CSV exports and looks "
                   "for updates.",
    .notes = "The vault lies in DIR, else in $OMBREL_DATA_DIR, else in the app's data directory. Secrets "
             "are asked for on the terminal; with --password-stdin each is read as the next line of "
             "standard input, the master password first. --json prints one JSON value. A command that "
             "writes holds the vault's lock from reading to writing and merges what another program (the "
             "window, a sync tool) saved; it waits at most 20 s for another writer.",
    .entryNote = "ENTRY is an entry id, or a title (any letter case) that exactly one entry has.",
    .exitStatus = "0 success\n"
                  "1 wrong master password (also: changed elsewhere meanwhile)\n"
                  "2 usage error\n"
                  "3 unreadable or invalid vault or input file, or the vault's lock not got in time\n"
                  "4 network failure\n"
                  "5 no such entry or an ambiguous one",
    .environment = "OMBREL_DATA_DIR the directory holding the vault when --data-dir is not given\n"
                   "OMBREL_LOCK_TIMEOUT_MS how long a write waits for another writer's lock (default 20000)",
    .files = "$XDG_DATA_HOME/ombrel/vault.tavo the vault (usually ~/.local/share/ombrel)\n"
             "$XDG_DATA_HOME/ombrel/vault.tavo.bak the previous version of the vault\n"
             "$XDG_DATA_HOME/ombrel/vault.lock the lock every writer holds while it writes",
    .seeAlso = "oathtool(1), keepassxc-cli(1), pass(1)",
};

// Help lines: the command and its synopsis, broken before an option when wider than the line, then
// the summary from column 32 (on a line of its own when the synopsis reaches that far).
constexpr qsizetype kSummaryColumn = 32;
constexpr qsizetype kLineWidth = 80;

QStringList wrapped(const QString& text, qsizetype width, const QString& indent)
{
    QStringList lines{QString()};
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!lines.last().trimmed().isEmpty() && lines.last().size() + 1 + word.size() > width)
            lines.append(indent);
        if (!lines.last().trimmed().isEmpty())
            lines.last() += u' ';
        lines.last() += word;
    }
    return lines;
}

} // namespace

const Usage& usage()
{
    return kUsage;
}

const UsageItem* commandUsage(const QString& name)
{
    for (const UsageItem& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString commandHelpText(const UsageItem& command)
{
    QString text = QStringLiteral("Usage: ombrel-cli %1").arg(QLatin1String(command.name));
    if (*command.synopsis)
        text += u' ' + QLatin1String(command.synopsis);
    QString about = QString::fromLatin1(command.summary).replace(u'\n', u' ');
    about[0] = about[0].toUpper();
    about += u'.';
    if (command.details)
        about += u' ' + QLatin1String(command.details);
    text += QStringLiteral("\n\n") + wrapped(about, kLineWidth, QString()).join(u'\n') + u'\n';
    if (QString::fromLatin1(command.synopsis).contains(QLatin1String("ENTRY")))
        text += u'\n' + wrapped(QLatin1String(kUsage.entryNote), kLineWidth, QString()).join(u'\n') + u'\n';
    return text;
}

QString usageHelpText()
{
    QString text = QStringLiteral("Usage: %1\n\n").arg(QLatin1String(kUsage.synopsis));
    text += wrapped(QLatin1String(kUsage.notes), kLineWidth + 12, QString()).join(u'\n') + u'\n';
    text += QStringLiteral("\nCommands:\n");
    const QString pad(kSummaryColumn, u' ');
    for (const UsageItem& command : kCommands) {
        const QString name = QLatin1String(command.name);
        QStringList lines =
            wrapped(name + u' ' + QLatin1String(command.synopsis), kLineWidth - 2, QString(name.size() + 1, u' '));
        for (QString& line : lines)
            line.prepend(QStringLiteral("  "));
        text += lines.join(u'\n');
        const QStringList summary = QString::fromLatin1(command.summary).split(u'\n');
        if (lines.last().size() < kSummaryColumn)
            text += QString(kSummaryColumn - lines.last().size(), u' ') + summary.first() + u'\n';
        else
            text += u'\n' + pad + summary.first() + u'\n';
        for (qsizetype i = 1; i < summary.size(); ++i)
            text += pad + summary[i] + u'\n';
    }
    QStringList statuses = QString::fromLatin1(kUsage.exitStatus).split(u'\n');
    const QString exit = QStringLiteral("Exit status: ") + statuses.join(QStringLiteral(", ")) + u'.';
    text += u'\n' + QLatin1String(kUsage.entryNote) + u'\n' + wrapped(exit, kLineWidth + 12, QString()).join(u'\n');
    return text + u'\n';
}

} // namespace ombrel::cli
