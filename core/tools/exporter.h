#pragma once

#include "core/base/errors.h"
#include "core/vault/entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ombrel {

// Writing the vault's entries out unencrypted, for moving to another password manager or keeping a
// copy elsewhere. Both forms hold every secret in plain text; whoever asks for one says so first.

// CSV with the header "name,url,username,password,note,totp" and one row per entry in the given
// order: the columns Chrome's and Bitwarden's (as "Chrome") imports read, and ombrel's own import
// reads all six back. A cell holding a comma, a double quote, a line break or leading or trailing
// white space is quoted, its quotes doubled. Rows end in "\n"; UTF-8 without a byte-order mark.
// "totp" is the stored one-time-password text (an otpauth:// URI or Base32), empty when none.
[[nodiscard]] QByteArray exportCsv(const QList<Entry>& entries);

// JSON: {"entries":[…]} with each entry's stored object exactly as the vault holds it (every member,
// the password history included), then a line end.
[[nodiscard]] QByteArray exportJson(const QList<Entry>& entries);

// The file to write is already there and overwriting was not asked for.
class FileExistsError : public FileError {
public:
    FileExistsError() : FileError("File exists") {}
};

// Writes data to path with mode 0600 (whatever the umask) and flushes it to disk. Without
// overwrite, a path that exists (a dangling symbolic link included) throws FileExistsError and is
// left alone; with it, the new file is written beside it ("<path>.tmp-<random>") and renamed over
// it, so the old file is replaced whole or not at all. Any other failure throws FileError and
// leaves no partial file behind. Synchronous, any thread.
void writePrivateFile(const QString& path, const QByteArray& data, bool overwrite);

} // namespace ombrel
