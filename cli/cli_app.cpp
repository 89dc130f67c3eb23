#include "cli/cli_app.h"

#include "cli/cli_error.h"
#include "cli/entry_lookup.h"
#include "cli/master_password.h"
#include "cli/output.h"
#ifdef OMBREL_CLI_CLIPBOARD
#include "cli/secret_copy.h"
#endif
#include "cli/usage.h"
#include "core/base/app_info.h"
#include "core/base/errors.h"
#include "core/browser/pairing_store.h"
#include "core/host/clipboard_guard.h"
#include "core/net/update_check.h"
#include "core/tools/exporter.h"
#include "core/tools/health.h"
#include "core/tools/importer.h"
#include "core/tools/password_tools.h"
#include "core/tools/strength.h"
#include "core/tools/totp.h"
#include "core/vault/vault_store.h"
#include "core/vault_controller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <array>

#include <cstdio>

namespace ombrel::cli {

namespace {

constexpr auto kMasterPrompt = "Master password";

// Bounds of the generator commands: the shortest password and fewest words the app's generator
// offers, and generous upper limits.
constexpr int kMinGeneratedLength = 8;
constexpr int kMaxGeneratedLength = 1024;
constexpr int kMinWords = 3;
constexpr int kMaxWords = 100;
constexpr int kMaxCount = 10000;

struct Command {
    const char* name;
    CommandSyntax syntax;
    QCoro::Task<int> (CliApp::*run)(CommandArgs);
};

void writeErrorLine(const QString& message)
{
    // One line, whatever the message holds.
    const QByteArray line = (QStringLiteral("ombrel-cli: ") + printable(message)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString messageOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The value of a text option as the app's editor stores it: trimmed, except passwords and notes.
std::optional<QString> trimmedValue(const CommandArgs& args, const QString& option)
{
    std::optional<QString> value = args.value(option);
    if (value)
        *value = value->trimmed();
    return value;
}

// Progress of the breach check on standard error, only when that is a terminal; the line is
// rewritten in place and removed at the end.
class ProgressLine {
public:
    ProgressLine() : m_enabled(isTerminal(fileno(stderr))) {}
    ~ProgressLine()
    {
        if (m_enabled && m_shown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
    }
    void show(int done, int total)
    {
        if (!m_enabled)
            return;
        m_shown = true;
        std::fprintf(stderr, "\rChecking passwords: %d of %d", done, total);
        std::fflush(stderr);
    }

private:
    bool m_enabled;
    bool m_shown = false;
};

const QStringList kFields = {QStringLiteral("password"), QStringLiteral("username"), QStringLiteral("url"),
                             QStringLiteral("notes"), QStringLiteral("totp")};

// A stored value printed for a script: exactly as stored. On a terminal, control characters are
// replaced (line breaks kept), so a crafted note cannot send escape sequences to it.
void writeValue(const QString& value)
{
    writeOutLine(isTerminal(fileno(stdout)) ? printable(value, true) : value);
}

std::optional<TotpCode> currentCode(const Entry& entry, Micros now)
{
    const TotpSpec::Parsed parsed = TotpSpec::parse(entry.totp());
    if (!parsed.spec)
        return std::nullopt;
    return totpAt(*parsed.spec, now);
}

} // namespace

CliApp::CliApp(GlobalOptions options) : m_options(std::move(options)), m_secrets(m_options.passwordStdin)
{
    const QString dir = dataDirectory();
    m_store = std::make_shared<VaultStore>([dir] { return dir; });
    m_vault = std::make_unique<VaultController>(m_store);
}

CliApp::~CliApp() = default;

QString CliApp::dataDirectory() const
{
    if (m_options.dataDir)
        return QFileInfo(*m_options.dataDir).absoluteFilePath();
    return defaultDataDirectory();
}

QString CliApp::helpText()
{
    return usageHelpText();
}

int CliApp::statusFor(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CliError& e) {
        writeErrorLine(messageOf(e));
        return e.exitCode();
    } catch (const RekeyedElsewhereError&) {
        writeErrorLine(QStringLiteral("the vault's master password was changed by another program since it was "
                                      "opened; nothing was written (run the command again with the new one)"));
        return kExitWrongPassword;
    } catch (const LockTimeoutError&) {
        writeErrorLine(QStringLiteral("another program kept the vault locked for writing; nothing was written "
                                      "(try again)"));
        return kExitBadFile;
    } catch (const NetworkError& e) {
        writeErrorLine(QStringLiteral("network failure: ") + messageOf(e));
        return kExitNetwork;
    } catch (const HttpError& e) {
        writeErrorLine(QStringLiteral("network failure: ") + messageOf(e));
        return kExitNetwork;
    } catch (const std::exception& e) {
        // File and format errors, and anything unexpected.
        writeErrorLine(messageOf(e));
        return kExitBadFile;
    } catch (...) {
        writeErrorLine(QStringLiteral("unexpected failure"));
        return kExitBadFile;
    }
}

QCoro::Task<int> CliApp::run()
{
    static const Command commands[] = {
        {"init", {}, &CliApp::runInit},
        {"ls", {.flags = {"--favorites", "--json"}, .maxOperands = 1}, &CliApp::runLs},
        {"show",
         {.flags = {"--reveal", "--json"}, .valueOptions = {"--field"}, .minOperands = 1, .maxOperands = 1},
         &CliApp::runShow},
        {"add",
         {.flags = {"--favorite", "--generate", "--totp"},
          .valueOptions = {"--title", "--username", "--url", "--notes"}},
         &CliApp::runAdd},
        {"edit",
         {.flags = {"--password", "--generate", "--favorite", "--no-favorite", "--totp"},
          .valueOptions = {"--title", "--username", "--url", "--notes"},
          .minOperands = 1,
          .maxOperands = 1},
         &CliApp::runEdit},
        {"rm", {.minOperands = 1, .maxOperands = 1}, &CliApp::runRm},
        {"passwd", {}, &CliApp::runPasswd},
        {"breach-check", {.flags = {"--json"}}, &CliApp::runBreachCheck},
        {"update-check", {.flags = {"--json"}}, &CliApp::runUpdateCheck},
        {"health", {.flags = {"--json"}}, &CliApp::runHealth},
        {"import", {.flags = {"--dry-run", "--json"}, .minOperands = 1, .maxOperands = 1}, &CliApp::runImport},
        {"generate",
         {.flags = {"--no-upper", "--no-digits", "--no-symbols"}, .valueOptions = {"--length", "--count"}},
         &CliApp::runGenerate},
        {"passphrase", {.valueOptions = {"--words", "--count"}}, &CliApp::runPassphrase},
        {"strength", {.flags = {"--json"}}, &CliApp::runStrength},
        {"totp", {.flags = {"--json"}, .minOperands = 1, .maxOperands = 1}, &CliApp::runTotp},
        {"clip", {.valueOptions = {"--field"}, .minOperands = 1, .maxOperands = 1}, &CliApp::runClip},
        {"export",
         {.flags = {"--force"}, .valueOptions = {"--format"}, .minOperands = 1, .maxOperands = 1},
         &CliApp::runExport},
        {"help", {.maxOperands = 1}, &CliApp::runHelp},
    };

    // "COMMAND --help" before the command's own options: the usage of that command (before "--").
    const qsizetype optionsEnd = m_options.commandArgs.indexOf(QStringLiteral("--"));
    const bool commandHelp = m_options.commandArgs.mid(0, optionsEnd < 0 ? m_options.commandArgs.size() : optionsEnd)
                                 .contains(QStringLiteral("--help"));
    if (commandHelp && commandUsage(m_options.command)) {
        writeOut(commandHelpText(*commandUsage(m_options.command)).toUtf8());
        co_return kExitOk;
    }
    if (m_options.help || commandHelp) {
        writeOut(helpText().toUtf8());
        co_return kExitOk;
    }
    if (m_options.version) {
        writeOutLine(QStringLiteral("ombrel-cli ") + currentVersion());
        co_return kExitOk;
    }
    for (const Command& command : commands) {
        if (m_options.command != QLatin1String(command.name))
            continue;
        CommandArgs args = parseCommandArgs(m_options.command, m_options.commandArgs, command.syntax);
        QCoro::Task<int> running = (this->*command.run)(std::move(args));
        co_return co_await std::move(running);
    }
    throw usageError(QStringLiteral("unknown command %1 (see --help)").arg(quoted(m_options.command)));
}

QCoro::Task<> CliApp::openVault()
{
    co_await m_vault->init();
    if (m_vault->status() != VaultStatus::locked)
        throw CliError(kExitBadFile, QStringLiteral("no vault in %1 (create one with init)").arg(m_store->directory()));
    const QString password = m_secrets.read(QLatin1String(kMasterPrompt));
    bool unlocked = false;
    try {
        unlocked = co_await m_vault->unlock(password);
    } catch (const FormatError& e) {
        throw CliError(kExitBadFile, m_store->vaultPath() + QStringLiteral(": ") + messageOf(e));
    }
    if (!unlocked)
        throw CliError(kExitWrongPassword, QStringLiteral("wrong master password"));
    // Conflict copies of a sync tool were merged at the unlock; one that does not open is left.
    for (const QString& name : std::exchange(m_vault->unreadableConflictCopies, {}))
        writeErrorLine(QStringLiteral("note: %1 does not open with this master password and was left in place")
                           .arg(printable(name)));
}

QCoro::Task<> CliApp::lockForWriting()
{
    m_writeLock = co_await m_store->lockForWriting();
}

QCoro::Task<int> CliApp::runInit(CommandArgs)
{
    co_await lockForWriting();
    co_await m_vault->init();
    if (m_vault->status() != VaultStatus::needsSetup)
        throw usageError(QStringLiteral("a vault already exists in %1").arg(m_store->directory()));
    const QString password = readNewMasterPassword(QStringLiteral("Repeat the master password"));
    co_await m_vault->create(password);
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runLs(CommandArgs args)
{
    co_await openVault();
    const QString query = args.operands.value(0);
    const QList<Entry> shown = filterEntries(m_vault->entries(), query, args.has(QStringLiteral("--favorites")));
    if (args.has(QStringLiteral("--json"))) {
        Json list = Json::array();
        for (const Entry& entry : shown)
            list.push_back(listJson(entry));
        writeJson(list);
    } else {
        QByteArray text;
        for (const Entry& entry : shown)
            text += listLine(entry).toUtf8() + '\n';
        writeOut(text);
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runShow(CommandArgs args)
{
    if (const auto field = args.value(QStringLiteral("--field")); field && !kFields.contains(*field))
        throw usageError(QStringLiteral("show: --field must be one of %1").arg(kFields.join(u'|')));
    co_await openVault();
    const Entry entry = resolveEntry(m_vault->entries(), args.operands[0]);
    const bool reveal = args.has(QStringLiteral("--reveal"));
    if (const std::optional<QString> field = args.value(QStringLiteral("--field"))) {
        if (args.has(QStringLiteral("--json")))
            throw usageError(QStringLiteral("show: --field and --json exclude each other"));
        writeValue(fieldValue(entry, *field));
        co_return kExitOk;
    }
    if (args.has(QStringLiteral("--json")))
        writeJson(detailJson(entry, reveal));
    else
        writeOutLine(detailText(entry, reveal));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runAdd(CommandArgs args)
{
    const std::optional<QString> title = trimmedValue(args, QStringLiteral("--title"));
    if (!title || title->isEmpty())
        throw usageError(QStringLiteral("add: --title must not be empty"));
    co_await lockForWriting();
    co_await openVault();
    const QString password = args.has(QStringLiteral("--generate"))
                                 ? generatePassword()
                                 : m_secrets.read(QStringLiteral("Password of the new entry"));
    const QString totp = args.has(QStringLiteral("--totp")) ? readTotpSecret() : QString();

    Entry entry = Entry::Builder(Entry::create(m_vault->now()))
                      .title(*title)
                      .username(trimmedValue(args, QStringLiteral("--username")).value_or(QString()))
                      .password(password)
                      .url(trimmedValue(args, QStringLiteral("--url")).value_or(QString()))
                      .notes(args.value(QStringLiteral("--notes")).value_or(QString()))
                      .favorite(args.has(QStringLiteral("--favorite")))
                      .totp(totp)
                      .build();
    const QString id = entry.id();
    co_await m_vault->upsert(std::move(entry));
    writeOutLine(id);
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runEdit(CommandArgs args)
{
    if (args.has(QStringLiteral("--favorite")) && args.has(QStringLiteral("--no-favorite")))
        throw usageError(QStringLiteral("edit: --favorite and --no-favorite exclude each other"));
    Entry::Changes changes;
    changes.title = trimmedValue(args, QStringLiteral("--title"));
    changes.username = trimmedValue(args, QStringLiteral("--username"));
    changes.url = trimmedValue(args, QStringLiteral("--url"));
    changes.notes = args.value(QStringLiteral("--notes"));
    if (changes.title && changes.title->isEmpty())
        throw usageError(QStringLiteral("edit: --title must not be empty"));
    const bool readPassword = args.has(QStringLiteral("--password"));
    const bool generate = args.has(QStringLiteral("--generate"));
    if (readPassword && generate)
        throw usageError(QStringLiteral("edit: --password and --generate exclude each other"));
    const bool newPassword = readPassword || generate;
    const bool favoriteGiven = args.has(QStringLiteral("--favorite")) || args.has(QStringLiteral("--no-favorite"));
    const bool newTotp = args.has(QStringLiteral("--totp"));
    if (!changes.title && !changes.username && !changes.url && !changes.notes && !newPassword && !favoriteGiven &&
        !newTotp)
        throw usageError(QStringLiteral("edit: nothing to change (see --help)"));

    co_await lockForWriting();
    co_await openVault();
    const Entry entry = resolveEntry(m_vault->entries(), args.operands[0]);
    if (readPassword)
        changes.password = m_secrets.read(QStringLiteral("New password of the entry"));
    else if (generate)
        changes.password = generatePassword();
    if (newTotp)
        changes.totp = readTotpSecret();
    changes.favorite = favoriteGiven ? args.has(QStringLiteral("--favorite")) : entry.favorite();
    co_await m_vault->upsert(entry.edit(changes, m_vault->now()));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runRm(CommandArgs args)
{
    co_await lockForWriting();
    co_await openVault();
    const Entry entry = resolveEntry(m_vault->entries(), args.operands[0]);
    co_await m_vault->remove(entry.id());
    co_return kExitOk;
}

QString CliApp::readNewMasterPassword(const QString& repeatPrompt)
{
    const QString password = m_secrets.readNew(QStringLiteral("New master password"), repeatPrompt);
    if (const std::optional<QString> problem = masterPasswordProblem(password))
        throw usageError(*problem);
    return password;
}

QCoro::Task<int> CliApp::runPasswd(CommandArgs)
{
    co_await lockForWriting();
    co_await openVault();
    const QString password = readNewMasterPassword(QStringLiteral("Repeat the new master password"));
    // The browser pairings beside the vault are sealed under a key derived from the vault key: they
    // are sealed again under the new one, or the window could not open them any more. A pairing file
    // that does not open is left as it is.
    browser::PairingStore pairings(m_store);
    try {
        co_await pairings.open(*m_vault->derivedKey(browser::PairingStore::kKeyPurpose));
    } catch (const FileError&) {
    }
    co_await m_vault->changeMasterPassword(password);
    if (pairings.isOpen() && !pairings.pairings().isEmpty())
        co_await pairings.reseal(*m_vault->derivedKey(browser::PairingStore::kKeyPurpose));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runBreachCheck(CommandArgs args)
{
    co_await openVault();
    auto progress = std::make_shared<ProgressLine>();
    QCoro::Task<int> checking =
        m_vault->checkBreaches([progress](int done, int total) { progress->show(done, total); });
    int checked = 0;
    try {
        checked = co_await std::move(checking);
    } catch (const FormatError& e) {
        // The vault is open already and a failed save is a file error, so a format error here is the
        // service's answer (a count that is not a number, a body past the cap): a service failure.
        throw CliError(kExitNetwork,
                       QStringLiteral("network failure: bad answer from the breach service: ") + messageOf(e));
    }
    progress.reset();
    const int breached = HealthReport::analyze(m_vault->entries(), m_vault->now()).count(Issue::breached);
    if (args.has(QStringLiteral("--json"))) {
        Json result = Json::object();
        result["checked"] = checked;
        result["breached"] = breached;
        writeJson(result);
    } else {
        writeOutLine(QStringLiteral("%1 passwords checked, %2 entries breached").arg(checked).arg(breached));
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runUpdateCheck(CommandArgs args)
{
    QCoro::Task<std::optional<AppUpdate>> checking = checkForUpdate();
    const std::optional<AppUpdate> update = co_await std::move(checking);
    if (args.has(QStringLiteral("--json"))) {
        Json result = nullptr;
        if (update) {
            result = Json::object();
            result["version"] = toStdString(update->version);
            result["downloadUrl"] = toStdString(update->downloadUrl);
        }
        writeJson(result);
    } else if (update) {
        writeOutLine(printable(update->version) + u' ' + printable(update->downloadUrl));
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runHealth(CommandArgs args)
{
    co_await openVault();
    const QList<Entry>& entries = m_vault->entries();
    const HealthReport report = HealthReport::analyze(entries, m_vault->now());
    const std::array issues = {Issue::weak, Issue::reused, Issue::old, Issue::breached};
    // One look-up table for every flagged entry's title (an entry search per flagged entry would make
    // a large vault quadratic). Ids are unique; should one repeat, the first entry's title wins, as
    // the report keeps the first place.
    QHash<QString, QString> titles;
    titles.reserve(entries.size());
    for (const Entry& entry : entries) {
        if (!titles.contains(entry.id()))
            titles.insert(entry.id(), entry.title());
    }
    if (args.has(QStringLiteral("--json"))) {
        Json result = Json::object();
        result["score"] = report.score();
        result["total"] = report.total();
        for (const Issue issue : issues)
            result[toStdString(issueName(issue))] = report.count(issue);
        Json flagged = Json::array();
        for (const auto& [id, set] : report.issues()) {
            Json names = Json::array();
            for (const Issue issue : set.toList())
                names.push_back(toStdString(issueName(issue)));
            flagged.push_back(
                {{"id", toStdString(id)}, {"title", toStdString(titles.value(id))}, {"issues", std::move(names)}});
        }
        result["flagged"] = std::move(flagged);
        writeJson(result);
        co_return kExitOk;
    }
    QString text = QStringLiteral("score %1 of 100, %2 passwords").arg(report.score()).arg(report.total());
    for (const Issue issue : issues)
        text += QStringLiteral(", %1 %2").arg(report.count(issue)).arg(issueName(issue));
    text += u'\n';
    for (const auto& [id, set] : report.issues()) {
        QStringList names;
        for (const Issue issue : set.toList())
            names.append(issueName(issue));
        text += id + u'\t' + printable(titles.value(id)) + u'\t' + names.join(QStringLiteral(", ")) + u'\n';
    }
    writeOut(text.toUtf8());
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runImport(CommandArgs args)
{
    const QString path = QFileInfo(args.operands[0]).absoluteFilePath();
    // The file is read before the master password is asked for, so an unreadable one fails at once.
    QString text;
    try {
        text = readCsvFile(path);
    } catch (const Error& e) {
        // A file that cannot be opened or read, and one of the wrong form: the message names it.
        throw CliError(kExitBadFile, path + QStringLiteral(": ") + messageOf(e));
    }
    if (!args.has(QStringLiteral("--dry-run")))
        co_await lockForWriting();
    co_await openVault();
    ImportPreview preview;
    try {
        preview = previewImport(text, m_vault->entries(), m_vault->now());
    } catch (const FormatError& e) {
        if (messageOf(e) == u"Encrypted export")
            throw CliError(kExitBadFile, path + QStringLiteral(": an encrypted export cannot be read; export again "
                                                               "as unencrypted JSON or as CSV"));
        throw CliError(kExitBadFile, path + QStringLiteral(": ") + messageOf(e));
    }
    const bool dryRun = args.has(QStringLiteral("--dry-run"));
    const int newCount = int(preview.newEntries.size());
    if (!dryRun)
        co_await m_vault->addAll(preview.newEntries);
    const int imported = dryRun ? 0 : newCount;
    if (args.has(QStringLiteral("--json"))) {
        Json result = Json::object();
        result["new"] = newCount;
        result["existing"] = preview.existing;
        result["withoutPassword"] = preview.withoutPassword;
        result["imported"] = imported;
        writeJson(result);
    } else {
        writeOutLine(QStringLiteral("%1 new, %2 existing, %3 without password, %4 imported")
                         .arg(newCount)
                         .arg(preview.existing)
                         .arg(preview.withoutPassword)
                         .arg(imported));
        if (imported > 0)
            writeOutLine(QStringLiteral("%1 holds every password in plain text: delete it.").arg(printable(path)));
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runGenerate(CommandArgs args)
{
    PasswordOptions options;
    if (const auto length = args.value(QStringLiteral("--length")))
        options.length = parseIntOption(QStringLiteral("--length"), *length, kMinGeneratedLength, kMaxGeneratedLength);
    const int count = parseIntOption(QStringLiteral("--count"),
                                     args.value(QStringLiteral("--count")).value_or(QStringLiteral("1")), 1, kMaxCount);
    options.upper = !args.has(QStringLiteral("--no-upper"));
    options.digits = !args.has(QStringLiteral("--no-digits"));
    options.symbols = !args.has(QStringLiteral("--no-symbols"));
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += generatePassword(options).toUtf8() + '\n';
    writeOut(out);
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runPassphrase(CommandArgs args)
{
    const int words =
        parseIntOption(QStringLiteral("--words"), args.value(QStringLiteral("--words")).value_or(QStringLiteral("5")),
                       kMinWords, kMaxWords);
    const int count = parseIntOption(QStringLiteral("--count"),
                                     args.value(QStringLiteral("--count")).value_or(QStringLiteral("1")), 1, kMaxCount);
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += generatePassphrase(words).toUtf8() + '\n';
    writeOut(out);
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runStrength(CommandArgs args)
{
    // Typed on a terminal, the password is asked for without echo; otherwise it is the first line.
    QString password;
    if (!m_options.passwordStdin && isTerminal(0)) {
        password = m_secrets.read(QStringLiteral("Password to rate"));
    } else {
        std::optional<QString> line = SecretInput::readStdinLine();
        if (!line)
            throw usageError(QStringLiteral("strength: no password on standard input"));
        password = *line;
    }
    const Strength strength = estimateStrength(password);
    if (args.has(QStringLiteral("--json"))) {
        Json result = Json::object();
        result["strength"] = toStdString(strengthName(strength));
        result["label"] = toStdString(strengthLabel(strength));
        writeJson(result);
    } else {
        writeOutLine(strengthName(strength) + QStringLiteral(" (") + strengthLabel(strength) + u')');
    }
    co_return kExitOk;
}

QString CliApp::readTotpSecret()
{
    const QString secret = m_secrets.read(QStringLiteral("One-time-password secret (otpauth:// or Base32)")).trimmed();
    if (!secret.isEmpty() && TotpSpec::parse(secret).problem)
        throw usageError(QStringLiteral("not a one-time-password secret: give an otpauth://totp/ address or a Base32 "
                                        "key of at least 16 characters"));
    return secret;
}

QString CliApp::fieldValue(const Entry& entry, const QString& field) const
{
    if (field == u"password")
        return entry.password();
    if (field == u"username")
        return entry.username();
    if (field == u"url")
        return entry.url();
    if (field == u"notes")
        return entry.notes();
    if (field != u"totp")
        throw usageError(QStringLiteral("--field must be one of %1").arg(kFields.join(u'|')));
    if (entry.totp().isEmpty())
        throw CliError(kExitNoEntry, QStringLiteral("%1 has no one-time code").arg(quoted(entry.title())));
    const std::optional<TotpCode> code = currentCode(entry, m_vault->now());
    if (!code)
        throw CliError(kExitBadFile,
                       QStringLiteral("the one-time-password secret of %1 is not valid").arg(quoted(entry.title())));
    return code->code;
}

QCoro::Task<int> CliApp::runTotp(CommandArgs args)
{
    co_await openVault();
    const Entry entry = resolveEntry(m_vault->entries(), args.operands[0]);
    const QString code = fieldValue(entry, QStringLiteral("totp"));
    if (args.has(QStringLiteral("--json"))) {
        // Taken again at the same instant: fieldValue has checked that the secret gives a code.
        const TotpCode current = *currentCode(entry, m_vault->now());
        Json result = Json::object();
        result["code"] = toStdString(current.code);
        result["secondsLeft"] = current.secondsLeft;
        writeJson(result);
    } else {
        writeOutLine(code);
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runClip(CommandArgs args)
{
    const QString field = args.value(QStringLiteral("--field")).value_or(QStringLiteral("password"));
    if (!kFields.contains(field))
        throw usageError(QStringLiteral("clip: --field must be one of %1").arg(kFields.join(u'|')));
#ifdef OMBREL_CLI_CLIPBOARD
    co_await openVault();
    const Entry entry = resolveEntry(m_vault->entries(), args.operands[0]);
    const QString value = fieldValue(entry, field);
    const QString title = printable(entry.title());
    // Nothing the vault holds is needed while the copy waits: lock it, so the wait keeps only the copy.
    m_vault->lock();
    const auto delay = ClipboardGuard::kClearDelay;
    const auto announce = [&] {
        const QString until = QDateTime::currentDateTime()
                                  .addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())
                                  .toString(QStringLiteral("HH:mm:ss"));
        writeErrorLine(QStringLiteral("copied the %1 of %2 to the clipboard; it will be cleared in %3 s (at %4) "
                                      "unless something else is copied first (Ctrl+C clears it now)")
                           .arg(field, quoted(title))
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count())
                           .arg(until));
    };
    QCoro::Task<CopyEnd> copying = copyAndGuard(value, delay, announce);
    const CopyEnd end = co_await std::move(copying);
    if (end == CopyEnd::replaced)
        writeErrorLine(QStringLiteral("the clipboard holds something else now; it was left alone"));
    else
        writeErrorLine(QStringLiteral("the clipboard was cleared"));
    co_return kExitOk;
#else
    throw usageError(QStringLiteral("clip is not available in this build"));
#endif
}

QCoro::Task<int> CliApp::runExport(CommandArgs args)
{
    const std::optional<QString> format = args.value(QStringLiteral("--format"));
    if (!format || (*format != u"csv" && *format != u"json"))
        throw usageError(QStringLiteral("export: --format must be csv or json"));
    const QString path = QFileInfo(args.operands[0]).absoluteFilePath();
    const bool force = args.has(QStringLiteral("--force"));
    // Checked before the master password is asked for; the write itself refuses a file made meanwhile.
    const QString exists = QStringLiteral("%1 exists; nothing was written (--force replaces it)").arg(printable(path));
    if (!force && (QFileInfo(path).exists() || QFileInfo(path).isSymLink()))
        throw CliError(kExitBadFile, exists);
    co_await openVault();
    const QByteArray data = *format == u"csv" ? exportCsv(m_vault->entries()) : exportJson(m_vault->entries());
    try {
        writePrivateFile(path, data, force);
    } catch (const FileExistsError&) {
        throw CliError(kExitBadFile, exists);
    } catch (const FileError& e) {
        throw CliError(kExitBadFile, printable(path) + QStringLiteral(": ") + messageOf(e));
    }
    writeErrorLine(QStringLiteral("warning: %1 is not encrypted: it holds %2 entries with every password in plain "
                                  "text; delete it once it is used")
                       .arg(printable(path))
                       .arg(m_vault->entries().size()));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::runHelp(CommandArgs args)
{
    if (args.operands.isEmpty()) {
        writeOut(helpText().toUtf8());
        co_return kExitOk;
    }
    const UsageItem* command = commandUsage(args.operands[0]);
    if (!command)
        throw usageError(QStringLiteral("help: unknown command %1 (see --help)").arg(quoted(args.operands[0])));
    writeOut(commandHelpText(*command).toUtf8());
    co_return kExitOk;
}

} // namespace ombrel::cli
