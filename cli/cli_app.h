#pragma once

#include "cli/arguments.h"
#include "cli/terminal.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

namespace ombrel {
class Entry;
class VaultController;
class VaultStore;
class FileLock;
} // namespace ombrel

namespace ombrel::cli {

// One run of ombrel-cli: the command named in the options, carried out through a VaultController on
// the vault in the data directory. Lives on the main thread while the event loop runs the command.
//
// Failures: run() throws CliError for what the command itself refuses (usage, wrong password, no
// such entry) and passes core errors on; statusFor turns either into the exit status and writes the
// one line for standard error. Nothing is written to the vault unless the command succeeds up to
// its save.
class CliApp {
public:
    explicit CliApp(GlobalOptions options);
    ~CliApp();

    // Carries out the command; yields the exit status (0) or throws.
    [[nodiscard]] QCoro::Task<int> run();

    // Writes the message of a failure as one line to standard error and returns its exit status.
    [[nodiscard]] static int statusFor(const std::exception_ptr& error);

    [[nodiscard]] static QString helpText();

private:
    [[nodiscard]] QCoro::Task<int> runInit(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runLs(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runShow(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runAdd(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runEdit(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runRm(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runPasswd(CommandArgs args);
    // Reads a new master password twice (or once from stdin) and refuses one the setup rules refuse.
    [[nodiscard]] QString readNewMasterPassword(const QString& repeatPrompt);
    [[nodiscard]] QCoro::Task<int> runBreachCheck(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runUpdateCheck(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runHealth(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runImport(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runGenerate(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runPassphrase(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runStrength(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runTotp(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runClip(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runExport(CommandArgs args);
    [[nodiscard]] QCoro::Task<int> runHelp(CommandArgs args);
    // The value --field names (password, username, url, notes, totp: the current code). Throws CliError:
    // an unknown field (2), no code (5), a secret that gives none (3).
    // Reads a one-time-password secret as the next secret (empty: none); throws CliError (usage) for
    // a text that is not one.
    [[nodiscard]] QString readTotpSecret();
    [[nodiscard]] QString fieldValue(const Entry& entry, const QString& field) const;

    // Finds the vault and unlocks it with the master password (stdin line or prompt). Throws
    // CliError: no vault (3), unreadable or damaged vault (3), wrong password (1).
    [[nodiscard]] QCoro::Task<> openVault();
    // Takes the directory's writers' lock and holds it until the command ends, so a command's whole
    // read, change and write is one step for the other writers.
    [[nodiscard]] QCoro::Task<> lockForWriting();
    [[nodiscard]] QString dataDirectory() const;

    GlobalOptions m_options;
    SecretInput m_secrets;
    std::shared_ptr<VaultStore> m_store;
    std::unique_ptr<VaultController> m_vault;
    std::shared_ptr<FileLock> m_writeLock;
};

} // namespace ombrel::cli
